/*
 * Checks the tray icon from the sensor's settings down to single pixels. The golden tests draw a
 * whole icon and compare it as PAM bytes with a stored file. The others look at the steps in
 * between: digits and shapes on the large canvas, blending, the reduction to the final image, and
 * the choice of colour, label and key. Canvas tests find what was drawn by searching for an exact
 * colour, so they draw in opaque colours that differ from each other.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "app/tray_icon.h"
#include "app_shell/test_folder.h"

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;

// Golden icons are PAM files (RGBA, 32 × 32). KESTROVA_UPDATE_GOLDEN=1 writes them instead of
// comparing; a rewritten golden is looked at before it is committed.
const fs::path kGoldenDir = fs::path(KESTROVA_FIXTURES) / "tray";

// The header is text and the pixel bytes follow its last line feed directly, with four bytes per
// pixel: 32 × 32 gives 4096. The same text is written as a golden and compared with it, so a
// change here makes the stored files differ.
std::string to_pam(const platform::RgbaImage& image) {
  std::string out = "P7\nWIDTH " + std::to_string(image.width) + "\nHEIGHT " + std::to_string(image.height) +
                    "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  out.append(image.pixels.begin(), image.pixels.end());
  return out;
}

// The thresholds are left as the schema sets them, and the expected colours in this file depend on
// those values.
schema::TraySensor sensor(std::string render, std::string glyph = "temp", std::string base = "#22D3EE") {
  schema::TraySensor s;
  s.sensor_id = "/lpc/nct6798d/temperature/1";
  s.render = std::move(render);
  s.glyph = std::move(glyph);
  s.base_color = std::move(base);
  return s;  // warn 60, hot 75, crit 85
}

struct GoldenCase {
  // Serves both as the golden's file name and as the name of the test case, so it must be unique
  // and made of letters, digits and underscores, as GoogleTest demands.
  std::string file;
  schema::TraySensor sensor;
  bool has_value;
  double value;
};

class TrayIconGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(TrayIconGolden, DrawsTheReviewedIconByteForByte) {
  const auto& c = GetParam();
  const std::string drawn = to_pam(render_tray_icon(c.sensor, c.has_value, c.value));
  const fs::path path = kGoldenDir / (c.file + ".pam");
  const char* update = std::getenv("KESTROVA_UPDATE_GOLDEN");
  // A run that rewrites the goldens is marked as skipped, not passed, since nothing was compared.
  if (update && std::string_view(update) == "1") {
    std::ofstream(path, std::ios::binary) << drawn;
    GTEST_SKIP() << "wrote " << path;
  }
  ASSERT_TRUE(fs::exists(path)) << path;
  // Compared as a plain truth value so that a difference does not print thousands of binary bytes.
  EXPECT_TRUE(test_support::read_whole_file(path) == drawn) << "icon differs from " << path;
}

// Every render, every glyph, and each threshold colour at its exact boundary.
INSTANTIATE_TEST_SUITE_P(
    Icons, TrayIconGolden,
    ::testing::Values(GoldenCase{"number_42_base", sensor("number"), true, 42.0},
                      GoldenCase{"number_no_value", sensor("number"), false, 0.0},
                      GoldenCase{"number_60_warn", sensor("number"), true, 60.0},
                      GoldenCase{"number_100_crit", sensor("number"), true, 99.5},
                      GoldenCase{"number_7_unknown_render", sensor("Number"), true, 7.0},
                      GoldenCase{"tag_75_hot", sensor("numberTag", "temp", "#8B5CF6"), true, 75.0},
                      GoldenCase{"tag_59_base", sensor("numberTag", "temp", "#10B981"), true, 59.4},
                      GoldenCase{"tag_no_value", sensor("numberTag"), false, 0.0},
                      GoldenCase{"tag_188_crit", sensor("numberTag"), true, 188.0},
                      GoldenCase{"glyph_cpu_base", sensor("glyph", "cpu"), true, 59.99},
                      GoldenCase{"glyph_gpu_warn", sensor("glyph", "gpu"), true, 60.0},
                      GoldenCase{"glyph_vrm_hot", sensor("glyph", "vrm"), true, 75.0},
                      GoldenCase{"glyph_chipset_crit", sensor("glyph", "chipset"), true, 85.0},
                      GoldenCase{"glyph_drive_base", sensor("glyph", "drive", "#F472B6"), false, 0.0},
                      GoldenCase{"glyph_water_hot", sensor("glyph", "water"), true, 84.99},
                      GoldenCase{"glyph_temp_crit", sensor("glyph", "temp"), true, 90.0},
                      GoldenCase{"glyph_unknown_warn", sensor("glyph", "fan"), true, 74.99}),
    [](const auto& info) { return info.param.file; });

// The pixels whose colour is exactly `colour`, as a bounding box x0, y0 to x1, y1 (x1, y1 excluded).
std::array<int, 4> box_of(const Canvas& canvas, Rgba colour) {
  // Starts inside out, so the first matching pixel sets all four sides. A colour that is not found
  // leaves it that way, which no real box can equal.
  std::array<int, 4> box{kCanvasSize, kCanvasSize, 0, 0};
  for (int y = 0; y < kCanvasSize; ++y) {
    for (int x = 0; x < kCanvasSize; ++x) {
      if (canvas.at(x, y) != colour) continue;
      box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x + 1), std::max(box[3], y + 1)};
    }
  }
  return box;
}

int count_of(const Canvas& canvas, Rgba colour) {
  int n = 0;
  for (int y = 0; y < kCanvasSize; ++y)
    for (int x = 0; x < kCanvasSize; ++x) n += canvas.at(x, y) == colour;
  return n;
}

// Digits and tag get two different colours just so that their boxes can be measured separately;
// the colours have no threshold meaning here.
TEST(TrayNumber, CharacterFramesFollowTheTextLength) {
  struct Case {
    std::string name;
    bool has_value;
    double value;
    bool tagged;
    std::array<int, 4> digits_box;
  };
  // The right edge of 89 for three characters comes from three cells of 25 with two gaps of 4,
  // starting at 6: 6 + 75 + 8 = 89. The single character is centred: (96 - 46) / 2 = 25, or (96 -
  // 40) / 2 = 28 with the tag.
  const Case cases[] = {
      // "8" lights every segment: the whole cell, W 46 from x 25, y 6 to the bottom 90.
      {"one digit", true, 8, false, {25, 6, 71, 90}},
      // With the tag the bottom is 80 and W 40 from x 28.
      {"one digit tagged", true, 8, true, {28, 6, 68, 80}},
      // "--": two minus bars, t 6, from x 6 + 6 to 50 + 40 - 6, y u - t 42 to u + t 54.
      {"no value", false, 0, false, {12, 42, 84, 54}},
      // "188": W 25, first cell from x 6: the "1" is segments b and c only, x 23 … 31.
      {"three digits", true, 188, false, {23, 6, 89, 90}},
      {"three digits tagged", true, 188, true, {23, 6, 89, 80}},
  };
  for (const auto& c : cases) {
    Canvas canvas;
    draw_tray_number(canvas, c.has_value, c.value, kWarnColour, c.tagged ? std::optional(kCritColour) : std::nullopt);
    EXPECT_EQ(box_of(canvas, kWarnColour), c.digits_box) << c.name;
    if (c.tagged) {
      EXPECT_EQ(box_of(canvas, kCritColour), (std::array<int, 4>{6, 80, 90, 90})) << c.name;
      // The count equals the area of the box, 840 pixels, so the tag is solid and no digit has
      // painted over it.
      EXPECT_EQ(count_of(canvas, kCritColour), 84 * 10) << c.name;
    }
  }
}

TEST(TrayNumber, ValueIsRoundedAndClampedForTheIcon) {
  struct Case {
    double value;
    std::int32_t shown;
  };
  // Halves go up (99.5 gives 100) and the result stays within 0 to 199. The values of ±1e300 do
  // not fit a 32-bit integer, so the limits must be applied before the conversion, and NaN, which
  // no comparison catches, needs its own answer of 0.
  for (auto [value, shown] : {Case{250, 199}, Case{-7, 0}, Case{99.5, 100}, Case{45.4, 45}, Case{-0.5, 0},
                              Case{199.4, 199}, Case{0.5, 1}, Case{1e300, 199}, Case{-1e300, 0},
                              Case{std::numeric_limits<double>::quiet_NaN(), 0}}) {
    EXPECT_EQ(tray_icon_number(value), shown) << value;
  }
  // 99.5 becomes three characters of width 25, so it draws like 100 exactly.
  Canvas a, b;
  draw_tray_number(a, true, 99.5, kWarnColour, std::nullopt);
  draw_tray_number(b, true, 100, kWarnColour, std::nullopt);
  EXPECT_EQ(a.pixels(), b.pixels());
}

TEST(TrayCanvas, BlendingFollowsTheAlphaOfTheColour) {
  Canvas canvas;
  fill_rect(canvas, 0, 0, 2, 1, kShade);  // over transparent black
  EXPECT_EQ(canvas.at(0, 0), (Rgba{0, 0, 0, 95}));
  canvas.set(5, 5, kDefaultBaseColour);
  fill_rect(canvas, 5, 5, 6, 6, kShade);
  // The shade is black with alpha 95, so a channel keeps 160/255 of its value: 211 would become
  // 132, for example. The opaque pixel stays opaque.
  EXPECT_EQ(canvas.at(5, 5), (Rgba{21, 132, 149, 255}));
  canvas.set(6, 6, kCritColour);
  // With a radius of 0 the circle still covers its centre pixel.
  fill_circle(canvas, 6, 6, 0, kHighlight);
  EXPECT_EQ(canvas.at(6, 6), (Rgba{255, 157, 157, 255}));
  // A colour with no opacity draws nothing at all.
  fill_rect(canvas, 0, 0, 96, 96, Rgba{255, 255, 255, 0});
  EXPECT_EQ(canvas.at(10, 10), Rgba{});
}

TEST(TrayCanvas, ShapesStayInsideTheirBoundsAndTheCanvas) {
  Canvas canvas;
  fill_rect(canvas, 10, 10, 10, 20, kWarnColour);  // empty
  fill_rect(canvas, 20, 20, 10, 30, kWarnColour);  // reversed
  EXPECT_EQ(count_of(canvas, kWarnColour), 0);
  // The negative part is cut off: columns 0 and 1 and rows 0 to 2 remain.
  fill_rect(canvas, -5, -5, 2, 3, kWarnColour);
  EXPECT_EQ(box_of(canvas, kWarnColour), (std::array<int, 4>{0, 0, 2, 3}));
  Canvas circle;
  fill_circle(circle, 95, 95, 2, kHotColour);  // only the quarter inside the canvas
  // A pixel belongs to the circle when dx² + dy² is at most r². For r = 2 that is 13 pixels, and 6
  // of them have neither offset above zero, which is the part left at the corner 95, 95.
  EXPECT_EQ(count_of(circle, kHotColour), 6);
  Canvas disc;
  fill_circle(disc, 48, 48, 2, kHotColour);
  EXPECT_EQ(count_of(disc, kHotColour), 13);
}

// Each final pixel comes from a block of 3 × 3 canvas pixels, and the four channels are averaged
// separately. One white pixel among nine gives 255 / 9 = 28 in colour and alpha alike. In the last
// block red is (9 + 8) / 9 = 1, cut and not rounded, and the pixel with alpha 0 still counts
// towards it.
TEST(TrayCanvas, ReductionTakesTheIntegerMeanOfEachBlock) {
  Canvas canvas;
  canvas.set(0, 0, Rgba{255, 255, 255, 255});
  canvas.set(95, 95, Rgba{9, 18, 27, 255});
  canvas.set(94, 95, Rgba{8, 0, 0, 0});
  auto image = reduce_canvas(canvas);
  ASSERT_EQ(image.pixels.size(), 4096u);
  EXPECT_EQ(std::vector<std::uint8_t>(image.pixels.begin(), image.pixels.begin() + 4),
            (std::vector<std::uint8_t>{28, 28, 28, 28}));
  EXPECT_EQ(std::vector<std::uint8_t>(image.pixels.end() - 4, image.pixels.end()),
            (std::vector<std::uint8_t>{1, 2, 3, 28}));
}

TEST(TrayColours, HexTextsAndTheirFallback) {
  const Rgba base{0x22, 0xD3, 0xEE, 255};
  struct Case {
    std::string text;
    Rgba colour;
  };
  // Leading # signs are dropped, however many, and the first six characters must then be hex
  // digits; what follows them is ignored. Fewer than six, or another character among them, gives
  // the default colour. The texts with a space and a plus sign would get through a lenient number
  // parser. Five zeros fall back, while six are a valid black.
  const Case cases[] = {
      {"#22D3EE", base},          {"22d3ee", base},
      {"##22D3EE", base},         {"#22D3EEFF", base},
      {"#8b5CF6", Rgba{0x8B, 0x5C, 0xF6, 255}},
      {"#22D3E", kDefaultBaseColour}, {"#GG0000", kDefaultBaseColour},
      {"", kDefaultBaseColour},   {"###", kDefaultBaseColour},
      {"#00000", kDefaultBaseColour}, {"#000000", Rgba{0, 0, 0, 255}},
      {"# 22D3EE", kDefaultBaseColour}, {"#+12345", kDefaultBaseColour},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_hex_color(c.text), c.colour) << c.text;
}

TEST(TrayColours, ThresholdsPickTheColour) {
  auto s = sensor("number", "temp", "#10B981");
  const Rgba base = parse_hex_color("#10B981");
  struct Case {
    bool has;
    double v;
    Rgba colour;
  };
  // A threshold belongs to the colour it starts: 60 is already warn, 59.99 is not. Without a value
  // the number is ignored, so even 400 keeps the base colour, and NaN reaches no threshold.
  const Case cases[] = {{true, 59.99, base}, {true, 60, kWarnColour},   {true, 74.99, kWarnColour},
                        {true, 75, kHotColour}, {true, 84.99, kHotColour}, {true, 85, kCritColour},
                        {true, 400, kCritColour}, {false, 400, base},   {true, std::nan(""), base}};
  for (const auto& c : cases) EXPECT_EQ(tray_threshold_colour(s, c.has, c.v), c.colour) << c.v;
  // A threshold that is not a number never matches.
  s.crit = std::nan("");
  // 90 lies above the usual 85, but with crit unusable the next lower threshold, hot at 75,
  // decides.
  EXPECT_EQ(tray_threshold_colour(s, true, 90), kHotColour);
}

TEST(TrayLabels, LabelOrLastPartOfTheId) {
  auto s = sensor("number");
  struct Case {
    std::string label, id, shown;
  };
  // A label wins over the id. Otherwise the text after the last slash is shown: the whole id when
  // it has no slash, and nothing when it ends with one.
  const Case cases[] = {{"", "/lpc/nct6798d/temperature/1", "1"},
                        {"", "cpu", "cpu"},
                        {"", "/gpu/", ""},
                        {"CPU die", "/amdcpu/0/temperature/2", "CPU die"},
                        {"", "", ""}};
  for (const auto& c : cases) {
    s.label = c.label;
    s.sensor_id = c.id;
    EXPECT_EQ(tray_sensor_label(s), c.shown) << c.id;
  }
}

// Keys are built from what can be seen, so two readings that draw the same icon must give equal
// keys and different icons must not.
TEST(TrayIconKeys, KeysChangeExactlyWithThePicture) {
  auto a = sensor("number");
  auto b = a;
  // 45.2 and 45.4 are both shown as 45 and lie below either threshold, so the changed setting
  // leaves no trace in the key, while 45.6 is shown as 46.
  b.warn = 55;  // a different threshold, the same colour at 45 degrees
  EXPECT_EQ(tray_icon_key(a, true, 45.2), tray_icon_key(b, true, 45.4));
  EXPECT_NE(tray_icon_key(a, true, 45.2), tray_icon_key(a, true, 45.6));
  EXPECT_NE(tray_icon_key(a, true, 59.9), tray_icon_key(a, true, 60.0));  // 60 both, colour differs
  EXPECT_NE(tray_icon_key(a, false, 0), tray_icon_key(a, true, 0));

  auto g = sensor("glyph", "cpu");
  auto k = tray_icon_key(g, true, 42);
  EXPECT_EQ(k.glyph, "cpu");
  EXPECT_FALSE(k.number.has_value());
  // 42 and 50 are both below warn, so the colour is the same as well; a glyph whose colour changed
  // would need a new key.
  EXPECT_EQ(tray_icon_key(g, true, 42), tray_icon_key(g, true, 50));  // the glyph shows no number
  EXPECT_EQ(tray_icon_key(a, true, 42).glyph, "");                    // the glyph only counts for glyphs

  const TrayIconKey sensor_key = tray_icon_key(a, true, 42);
  EXPECT_NE(sensor_key, TrayIconKey(AppIconKey{false}));
  EXPECT_EQ(TrayIconKey(AppIconKey{true}), TrayIconKey(AppIconKey{true}));
}

// The render name is compared with its case, so "Number" is an unknown one. The last check makes
// sure that numberTag is not swallowed by the same fallback.
TEST(TrayIconRender, UnknownRenderDrawsThePlainNumberAndUnknownGlyphTheThermometer) {
  EXPECT_EQ(render_tray_icon(sensor("Number"), true, 42), render_tray_icon(sensor("number"), true, 42));
  EXPECT_EQ(render_tray_icon(sensor("glyph", "fan"), true, 42), render_tray_icon(sensor("glyph", "temp"), true, 42));
  EXPECT_NE(render_tray_icon(sensor("numberTag"), true, 42), render_tray_icon(sensor("number"), true, 42));
}

}  // namespace
}  // namespace kestrova::app
