// The display list against the host's renderer, without a browser: a frame
// of every kind of item is listed, its images decoded and laid down where
// the list says, as the page lays them (unturned, at the instrument's own
// size, where the page's drawing is exact), and the picture must equal the
// renderer's to the bit, by day and by night; a string's colour must be
// the one the renderer fills its glyphs with.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "display_list.h"
#include "render.h"

using nlohmann::json;

namespace {

using host::Rgb;

// An 8-bit bitmap whose pixel (x, y) has the colour colour(x, y).
template <class F>
host::Bitmap Make(int w, int h, F colour) {
  host::Bitmap b;
  b.width = w, b.height = h;
  b.pixels.resize(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Rgb c = colour(x, y);
      int i = 0;
      while (i < b.palette_size && !(b.palette[i] == c)) ++i;
      if (i == b.palette_size) b.palette.at(b.palette_size++) = c;
      b.pixels[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(i);
    }
  return b;
}

// Colours whose red, green and blue all differ, so that channels swapped
// or lit alike show; 256 of them at most, as a colour table holds.
Rgb Hue(int x, int y) {
  x %= 16, y %= 16;
  return {static_cast<uint8_t>(60 + 9 * x), static_cast<uint8_t>(200 - 5 * y), static_cast<uint8_t>(20 + 3 * (x + y))};
}

// A decoded image of the list: ARGB, alpha 0 or 255.
struct Decoded {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

Decoded Decode(const std::string& png) {
  struct Reader {
    const std::string* bytes;
    size_t at = 0;
  } reader{&png};
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(
      [](void* closure, unsigned char* data, unsigned int length) {
        auto* r = static_cast<Reader*>(closure);
        if (r->at + length > r->bytes->size()) return CAIRO_STATUS_READ_ERROR;
        r->bytes->copy(reinterpret_cast<char*>(data), length, r->at);
        r->at += length;
        return CAIRO_STATUS_SUCCESS;
      },
      &reader);
  Decoded d;
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    d.width = cairo_image_surface_get_width(s), d.height = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    for (int y = 0; y < d.height; ++y)
      for (int x = 0; x < d.width; ++x) d.pixels.push_back(reinterpret_cast<const uint32_t*>(data + y * stride)[x]);
  }
  cairo_surface_destroy(s);
  return d;
}

// The page's picture of a list, for items that are not turned or scaled.
class Page {
 public:
  Page(int w, int h, workbench::ImageStore& store) : store_(store) {
    picture_.width = w, picture_.height = h;
    picture_.pixels.assign(static_cast<size_t>(w) * h, 0);
  }
  const host::render::Image& picture() const { return picture_; }

  void Draw(const json& items) {
    for (const json& it : items) {
      const std::string kind = it[0];
      if (kind == "i") {
        Lay(Image(it[1]), it[2], it[3]);
      } else if (kind == "n") {
        ASSERT_EQ(it[6], 0.0) << "only unturned needles";
        Lay(Image(it[1]), it[2].get<int>() - it[4].get<int>(), it[3].get<int>() - it[5].get<int>());
      } else if (kind == "s") {
        ASSERT_EQ(it[8], 0.0) << "only unturned cards";
        ASSERT_EQ(it[9], 1.0);
        ASSERT_EQ(it[10], 1.0);
        const int wx = it[4], wy = it[5];
        Lay(Image(it[1]), wx, wy);
        if (it[3].is_null()) continue;
        const Decoded mask = Image(it[2]), card = Image(it[3]);
        // Card pixel (card_x, card_y) on the centre pixel; shown where the
        // mask, from (x + mask_x, y + mask_y), is opaque.
        const int ox = it[6].get<int>() - it[11].get<int>(), oy = it[7].get<int>() - it[12].get<int>();
        const int mx = wx + it[13].get<int>(), my = wy + it[14].get<int>();
        for (int j = 0; j < card.height; ++j)
          for (int i = 0; i < card.width; ++i) {
            const int x = ox + i, y = oy + j;
            if (x < mx || y < my || x >= mx + mask.width || y >= my + mask.height) continue;
            if (mask.At(x - mx, y - my) >> 24) Put(x, y, card.At(i, j));
          }
      }
    }
  }

 private:
  Decoded Image(const std::string& name) {
    auto png = store_.Get(name);
    EXPECT_TRUE(png) << name;
    return png ? Decode(*png) : Decoded{};
  }
  void Put(int x, int y, uint32_t argb) {
    if (x < 0 || y < 0 || x >= picture_.width || y >= picture_.height || !(argb >> 24)) return;
    picture_.pixels[static_cast<size_t>(y) * picture_.width + x] = argb & 0x00FFFFFFu;
  }
  void Lay(const Decoded& image, int x0, int y0) {
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x) Put(x0 + x, y0 + y, image.At(x, y));
  }

  workbench::ImageStore& store_;
  host::render::Image picture_;
};

host::DrawItem Item(host::DrawKind kind, const host::Bitmap* bitmap, uint32_t flags, int x, int y) {
  host::DrawItem item;
  item.kind = kind;
  item.bitmap = bitmap;
  item.image_flags = flags;
  item.x = x, item.y = y;
  return item;
}

TEST(DisplayList, ImagesLieWhereTheRendererDrawsThemInItsLight) {
  // The dial (not lit at night); an icon with a black margin, black
  // transparent and lit; a needle whose bitmap is mostly black; a sprite
  // whose window lets a card (black at its top and left) through a 6 x 5
  // hole beside a grey hub.
  const host::Bitmap dial = Make(48, 40, Hue);
  const host::Bitmap icon = Make(12, 9, [](int x, int y) {
    return x < 2 || y < 3 || x > 9 || y > 7 ? Rgb{} : Rgb{static_cast<uint8_t>(250 - 20 * x), 90, 30};
  });
  const host::Bitmap needle = Make(14, 5, [](int x, int y) {
    return y == 2 && x >= 3 && x <= 12 ? Rgb{240, 230, static_cast<uint8_t>(10 * x)} : Rgb{};
  });
  const host::Bitmap window = Make(16, 14, [](int x, int y) {
    if (x >= 3 && x <= 8 && y >= 4 && y <= 8) return Rgb{1, 1, 1};
    return x >= 11 && x <= 13 && y >= 10 ? Rgb{90, 90, 90} : Rgb{};
  });
  const host::Bitmap card = Make(21, 19, [](int x, int y) { return x < 3 || y < 2 ? Rgb{} : Hue(2 * x, y); });

  host::Frame frame;
  frame.gauge = "Test";
  frame.width = 48, frame.height = 40;
  frame.items.push_back(Item(host::DrawKind::StaticImage, &dial, 0x0, 0, 0));
  frame.items.push_back(Item(host::DrawKind::Icon, &icon, 0x5, 30, 2));
  host::DrawItem hand = Item(host::DrawKind::Needle, &needle, 0x1, 20, 30);
  hand.offset_x = 3, hand.offset_y = 2;
  frame.items.push_back(hand);
  host::DrawItem sprite = Item(host::DrawKind::Sprite, &card, 0x5, 4, 6);
  sprite.window = &window;
  sprite.centre_x = 9, sprite.centre_y = 12;
  frame.items.push_back(sprite);

  for (bool night : {false, true}) {
    SCOPED_TRACE(night ? "night" : "day");
    workbench::ImageStore store;
    const workbench::GaugeList list = workbench::ListFrame(frame, night, store);
    Page page(frame.width, frame.height, store);
    page.Draw(json::parse(list.back));
    page.Draw(json::parse(list.items));
    host::render::RenderOptions options;
    options.night = night;
    const host::render::Image want = host::render::RenderFrame(frame, options);
    ASSERT_EQ(want.width, frame.width);
    ASSERT_EQ(want.height, frame.height);
    int differ = 0;
    for (int y = 0; y < want.height; ++y)
      for (int x = 0; x < want.width; ++x)
        if (page.picture().At(x, y) != want.At(x, y) && ++differ <= 5) {
          const Rgb p = page.picture().At(x, y), w = want.At(x, y);
          ADD_FAILURE() << "pixel (" << x << ", " << y << "): listed " << int(p.r) << "," << int(p.g) << "," << int(p.b)
                        << ", rendered " << int(w.r) << "," << int(w.g) << "," << int(w.b);
        }
    EXPECT_EQ(differ, 0);
  }
}

// Each kind in the frame's table of kinds is listed as the table says: its
// letter, then as many fields as the table names (the page reads them by
// those names, from the same table).
TEST(DisplayList, EveryKindIsListedAsTheTableSays) {
  const host::Bitmap image = Make(8, 6, Hue);
  const host::Bitmap window = Make(8, 6, [](int x, int) { return x < 4 ? Rgb{1, 1, 1} : Rgb{90, 90, 90}; });
  for (const host::DrawKindInfo& kind : host::kDrawKinds) {
    SCOPED_TRACE(kind.name);
    host::Frame frame;
    frame.gauge = "Test";
    frame.width = 8, frame.height = 6;
    host::DrawItem item = Item(kind.kind, &image, 0x0, 1, 1);
    item.window = &window;
    item.text = "12";
    item.width = 6, item.height = 4;
    frame.items.push_back(item);
    workbench::ImageStore store;
    const workbench::GaugeList list = workbench::ListFrame(frame, false, store);
    json items = json::parse(list.back);
    for (const json& i : json::parse(list.items)) items.push_back(i);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0][0], std::string(1, kind.letter));
    EXPECT_EQ(items[0].size(), 1 + host::FieldCount(kind)) << items[0];
  }
}

// Where the glyphs cover their pixels wholly the renderer fills them with
// the string's colour as lit; the list must name that colour.
TEST(DisplayList, StringColourIsTheRenderersFill) {
  const host::Bitmap black = Make(60, 40, [](int, int) { return Rgb{}; });
  for (uint32_t flags : {0x0u, 0x4u})
    for (bool night : {false, true}) {
      SCOPED_TRACE(testing::Message() << "flags " << flags << (night ? ", night" : ", day"));
      host::Frame frame;
      frame.gauge = "Test";
      frame.width = 60, frame.height = 40;
      frame.items.push_back(Item(host::DrawKind::StaticImage, &black, 0, 0, 0));
      host::DrawItem text = Item(host::DrawKind::String, nullptr, flags, 2, 2);
      text.width = 56, text.height = 36;
      text.text = "HM";
      text.font_name = "Arial";
      text.text_color = 0x0040A0E0;  // blue 0x40, green 0xA0, red 0xE0
      frame.items.push_back(text);
      workbench::ImageStore store;
      const json items = json::parse(workbench::ListFrame(frame, night, store).items);
      ASSERT_EQ(items.size(), 1u);
      const std::string colour = items[0][6];
      host::render::RenderOptions options;
      options.night = night;
      const host::render::Image picture = host::render::RenderFrame(frame, options);
      // The fill: the brightest pixel, channel by channel.
      int fill[3] = {0, 0, 0};
      for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
          const Rgb c = picture.At(x, y);
          fill[0] = std::max(fill[0], int(c.r)), fill[1] = std::max(fill[1], int(c.g));
          fill[2] = std::max(fill[2], int(c.b));
        }
      char want[8];
      std::snprintf(want, sizeof want, "#%02x%02x%02x", fill[0], fill[1], fill[2]);
      EXPECT_EQ(colour, want);
    }
}

}  // namespace
