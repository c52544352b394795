// The instruments' pictures as the frame requests ask for them: each
// instrument has a canvas (a renderer of its own, so that instruments are
// drawn in parallel) and keeps what it drew at the page's zoom steps, with
// and without the mouse areas, in each format, within a byte budget.
//
// Locks: the cache's own (mutex_) guards which canvases there are, and is
// held only to find one. Each canvas's lock is held while it draws and
// encodes. The bitmaps lock is the panel's: it is held shared from before
// the state lock is let go until a frame is drawn, and exclusively by
// whoever unloads modules, so no bitmap a frame points at goes away under a
// renderer. The order is bitmaps, then a canvas.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "frame.h"
#include "render.h"

namespace workbench {

class PictureCache {
 public:
  enum class Format { Png, Bmp, Rgba };

  // The page's zoom steps: a picture is drawn at the step nearest to the
  // scale asked for, so the cache holds at most these.
  static constexpr double kZoomSteps[] = {0.5, 0.75, 1.0, 1.5, 2.0, 3.0, 4.0};
  static constexpr double kMinScale = 0.5;
  static constexpr double kMaxScale = 4.0;
  // The largest instrument at 4x is 1208 x 1208 pixels, 5.8 MB as bare
  // pixels: room for it with and without the mouse areas.
  static constexpr size_t kBytesPerGauge = 16u << 20;  // 96 MB for the six

  // The zoom step a requested scale is drawn at; throws RequestError (400)
  // outside kMinScale..kMaxScale.
  static double ScaleStep(double scale);

  // What one picture is drawn from, taken with the state lock held (Take);
  // it holds the bitmaps shared until it is drawn.
  struct Order {
    std::string gauge;
    host::Frame frame;
    std::vector<host::MouseArea> areas;
    host::render::RenderOptions options;
    bool overlay = false;
    Format format = Format::Png;
    std::shared_lock<std::shared_mutex> bitmaps;
  };
  // Fills the order's options for a frame at `scale` (a zoom step) and
  // takes the bitmaps; the caller holds the state lock, so no unload comes
  // between reading the frame and this.
  void Take(Order& order, double scale, bool night);
  // The picture of an order, drawn (outside the state lock) only when its
  // frame changed since the last one of its kind. `version` receives a
  // number that changes whenever the picture does; a caller that already
  // has that version (`have`) gets "" back.
  std::string Draw(Order order, uint64_t have, uint64_t* version, std::pair<int, int>* size);

  // Bytes of pictures kept (at most kBytesPerGauge for each instrument).
  size_t Bytes();
  // The panel's bitmaps, held exclusively while modules are unloaded.
  std::unique_lock<std::shared_mutex> HoldBitmaps() { return std::unique_lock(bitmaps_mutex_); }
  // Drops every picture and every renderer's cached bitmaps; with the
  // bitmaps held (HoldBitmaps).
  void Forget();

 private:
  struct Canvas {
    std::mutex mutex;
    host::render::Renderer renderer;
    struct Picture {
      std::string signature, bytes;
      uint64_t version = 0;
      int width = 0, height = 0;
      uint64_t used = 0;  // when last asked for, to drop the least used first
    };
    std::map<std::string, Picture> pictures;  // by zoom step, overlay and format
    size_t bytes = 0;                         // of all its pictures
  };
  Canvas& CanvasOf(const std::string& gauge);

  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Canvas>> canvases_;  // under mutex_
  std::shared_mutex bitmaps_mutex_;
  std::atomic<uint64_t> versions_{0};
  std::atomic<uint64_t> uses_{0};
};

}  // namespace workbench
