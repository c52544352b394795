// Deterministic reduction of a drawing to 256 colours.
//
// Palette layout: the picture's exact colours first, then the colours found by
// a median cut of everything else, black at 254 and the window colour (or
// black) at 255. Every step works on colours sorted by value, so the result
// depends on the drawing alone.
#include <algorithm>
#include <array>
#include <map>
#include <stdexcept>
#include <unordered_map>

#include "art.h"

namespace art {
namespace {

uint32_t Key(Rgb c) { return (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b; }
Rgb FromKey(uint32_t k) {
  return Rgb{static_cast<uint8_t>(k >> 16), static_cast<uint8_t>(k >> 8), static_cast<uint8_t>(k)};
}
int Channel(uint32_t key, int ch) { return static_cast<int>((key >> (16 - 8 * ch)) & 0xFF); }

struct Entry {
  uint32_t key;
  uint64_t count;
};

struct Box {
  std::vector<Entry> entries;
  int Range(int ch) const {
    int lo = 255, hi = 0;
    for (const Entry& e : entries) {
      lo = std::min(lo, Channel(e.key, ch));
      hi = std::max(hi, Channel(e.key, ch));
    }
    return hi - lo;
  }
  int WidestChannel() const {
    int best = 0;
    for (int ch = 1; ch < 3; ++ch)
      if (Range(ch) > Range(best)) best = ch;
    return best;
  }
  Rgb Mean() const {
    uint64_t sum[3] = {0, 0, 0};
    uint64_t n = 0;
    for (const Entry& e : entries) {
      for (int ch = 0; ch < 3; ++ch) sum[ch] += Channel(e.key, ch) * e.count;
      n += e.count;
    }
    auto avg = [&](int ch) { return static_cast<uint8_t>((sum[ch] + n / 2) / n); };
    return Rgb{avg(0), avg(1), avg(2)};
  }
};

std::vector<Rgb> MedianCut(std::vector<Entry> colours, size_t slots) {
  std::vector<Rgb> result;
  if (colours.empty() || slots == 0) return result;
  if (colours.size() <= slots) {
    for (const Entry& e : colours) result.push_back(FromKey(e.key));
    return result;
  }
  std::vector<Box> boxes{Box{std::move(colours)}};
  while (boxes.size() < slots) {
    // Split the box with the widest channel range; the first one on ties.
    int pick = -1;
    int pick_range = 0;
    for (size_t i = 0; i < boxes.size(); ++i) {
      if (boxes[i].entries.size() < 2) continue;
      const int r = boxes[i].Range(boxes[i].WidestChannel());
      if (r > pick_range) {
        pick = static_cast<int>(i);
        pick_range = r;
      }
    }
    if (pick < 0) break;
    Box& box = boxes[pick];
    const int ch = box.WidestChannel();
    std::stable_sort(box.entries.begin(), box.entries.end(), [ch](const Entry& a, const Entry& b) {
      const int ca = Channel(a.key, ch), cb = Channel(b.key, ch);
      return ca != cb ? ca < cb : a.key < b.key;
    });
    uint64_t total = 0;
    for (const Entry& e : box.entries) total += e.count;
    uint64_t run = 0;
    size_t cut = 1;
    for (size_t i = 0; i + 1 < box.entries.size(); ++i) {
      run += box.entries[i].count;
      cut = i + 1;
      if (run * 2 >= total) break;
    }
    Box upper{std::vector<Entry>(box.entries.begin() + static_cast<long>(cut), box.entries.end())};
    box.entries.resize(cut);
    boxes.insert(boxes.begin() + pick + 1, std::move(upper));
  }
  for (const Box& b : boxes) result.push_back(b.Mean());
  return result;
}

constexpr uint64_t kPopularCount = 32;
constexpr size_t kPopularEntries = 96;

int Distance(Rgb a, Rgb b) {
  const int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  return dr * dr + dg * dg + db * db;
}

}  // namespace

IndexedImage Quantize(Canvas& canvas, const std::vector<Rgb>& exact) {
  const int w = canvas.width(), h = canvas.height();
  IndexedImage image(w, h);
  std::vector<Rgb> colours;  // palette entries 0..n-1
  for (const Rgb& c : exact) {
    if (c == kBlack || c == kWindow) continue;
    if (std::find(colours.begin(), colours.end(), c) == colours.end()) colours.push_back(c);
  }
  if (colours.size() > kBlackIndex) throw std::runtime_error("too many exact colours");

  std::vector<Rgb> pixels(static_cast<size_t>(w) * h);
  std::map<uint32_t, uint64_t> histogram;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Rgb c = canvas.Get(x, y);
      pixels[static_cast<size_t>(y) * w + x] = c;
      // The window colour never gets an entry of its own: unmarked pixels of
      // that colour (smoothing next to black) go to their nearest entry.
      if (c == kBlack || c == kWindow) continue;
      if (std::find(colours.begin(), colours.end(), c) != colours.end()) continue;
      ++histogram[Key(c)];
    }
  // Colours that fill areas keep an entry of their own (most used first), so
  // flat areas stay exactly as drawn; the smoothing shades share the rest.
  std::vector<Entry> popular;
  for (const auto& [key, count] : histogram)
    if (count >= kPopularCount) popular.push_back({key, count});
  std::stable_sort(popular.begin(), popular.end(), [](const Entry& a, const Entry& b) { return a.count > b.count; });
  if (popular.size() > kPopularEntries) popular.resize(kPopularEntries);
  for (const Entry& e : popular) {
    colours.push_back(FromKey(e.key));
    histogram.erase(e.key);
  }
  std::vector<Entry> rest;
  for (const auto& [key, count] : histogram) rest.push_back({key, count});
  for (Rgb c : MedianCut(std::move(rest), kBlackIndex - colours.size())) {
    // A mean can land on the window colour; keep it out of the palette.
    if (c == kWindow) c = Rgb{2, 2, 2};
    colours.push_back(c);
  }

  for (size_t i = 0; i < colours.size(); ++i) image.palette[i] = colours[i];
  image.palette[kBlackIndex] = kBlack;
  image.palette[kWindowIndex] = canvas.HasWindow() ? kWindow : kBlack;

  std::unordered_map<uint32_t, uint8_t> nearest;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Rgb c = pixels[static_cast<size_t>(y) * w + x];
      uint8_t index;
      if (canvas.IsWindow(x, y)) {
        index = kWindowIndex;
      } else if (c == kBlack) {
        index = kBlackIndex;
      } else if (auto it = nearest.find(Key(c)); it != nearest.end()) {
        index = it->second;
      } else {
        int best = kBlackIndex;
        int best_d = Distance(c, kBlack);
        for (size_t i = 0; i < colours.size(); ++i) {
          const int d = Distance(c, colours[i]);
          if (d < best_d) {
            best_d = d;
            best = static_cast<int>(i);
          }
        }
        index = static_cast<uint8_t>(best);
        nearest.emplace(Key(c), index);
      }
      image.Index(x, y) = index;
    }
  return image;
}

}  // namespace art
