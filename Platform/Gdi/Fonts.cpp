/*
 * Turns LOGFONTW records into Pango font descriptions with pixel metrics, and lets the program add
 * font files of its own. DescriptionOf and MetricsOf both go through Build, which measures with
 * the calling thread's layout context; asking for that context first sets up the process's
 * Fontconfig configuration. AddFontResourceExW puts a file into that configuration and raises
 * g_fontGeneration, and a thread whose context carries an older number replaces it on its next
 * call.
 */
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include "Platform/Gdi/Fonts.h"
#include "Platform/Gdi/GdiDetail.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/PathMap.h"

namespace Platform::GdiDetail {

namespace {

// The same binding gives the substitutes the match strength of the name they stand in for.
// Accepted families go after that name, in order of preference.
constexpr const char kFontConfig[] = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <alias binding="same">
    <family>Pretendard</family>
    <accept><family>Inter</family><family>Noto Sans CJK KR</family><family>DejaVu Sans</family></accept>
  </alias>
  <alias binding="same">
    <family>맑은 고딕</family>
    <accept><family>Noto Sans CJK KR</family><family>DejaVu Sans</family></accept>
  </alias>
  <alias binding="same">
    <family>microsoft yahei</family>
    <accept><family>Noto Sans CJK SC</family><family>DejaVu Sans</family></accept>
  </alias>
  <alias binding="same">
    <family>MS Shell Dlg</family>
    <accept><family>Liberation Sans</family><family>DejaVu Sans</family></accept>
  </alias>
  <alias binding="same">
    <family>MS Sans Serif</family>
    <accept><family>Liberation Sans</family><family>DejaVu Sans</family></accept>
  </alias>
  <alias binding="same">
    <family>Microsoft Sans Serif</family>
    <accept><family>Liberation Sans</family><family>DejaVu Sans</family></accept>
  </alias>
  <alias binding="same">
    <family>Segoe UI</family>
    <accept><family>Liberation Sans</family><family>DejaVu Sans</family></accept>
  </alias>
</fontconfig>
)";

// Raised after each added font file; ThreadPangoContext compares it with the number its cached
// context was made under.
std::atomic<unsigned> g_fontGeneration{0};
std::mutex g_configMutex;

// One per thread, so the context needs no lock; the destructor drops it when the thread ends.
struct ThreadFonts {
  PangoContext* context = nullptr;
  unsigned generation = 0;
  ~ThreadFonts() {
    if (context) g_object_unref(context);
  }
};

}  // namespace

void EnsureFontConfig() {
  static std::once_flag once;
  std::call_once(once, [] {
    FcConfig* config = FcInitLoadConfigAndFonts();
    // The once flag is spent even on this path, so a failed load is not tried again.
    if (!config) return;
    FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(kFontConfig), FcTrue);
    FcConfigSetCurrent(config);
    // FcConfigSetCurrent holds a reference of its own; this drops the local one.
    FcConfigDestroy(config);
  });
}

// The context stays owned by the thread's cache. Callers must not unref it or keep it across a
// font addition, since the next call may replace it.
PangoContext* ThreadPangoContext() {
  EnsureFontConfig();
  thread_local ThreadFonts fonts;
  // Read before the context is made: a font added meanwhile leaves the older number stored, and
  // the next call rebuilds once more.
  const unsigned generation = g_fontGeneration.load();
  if (fonts.context && fonts.generation == generation) return fonts.context;
  PangoFontMap* map = pango_cairo_font_map_get_default();
  if (fonts.context) {
    g_object_unref(fonts.context);
    // The font map caches its matches, so without this a new context would still resolve faces as
    // before the addition.
    pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(map));
  }
  fonts.context = pango_font_map_create_context(map);
  pango_cairo_context_set_resolution(fonts.context, 96);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
  pango_cairo_context_set_font_options(fonts.context, options);
  cairo_font_options_destroy(options);
  pango_context_set_round_glyph_positions(fonts.context, TRUE);
  fonts.generation = generation;
  return fonts.context;
}

namespace {

// Carries over face, weight and slant; Build sets the size. The caller owns the result.
PangoFontDescription* BaseDescription(const LOGFONTW& log) {
  PangoFontDescription* desc = pango_font_description_new();
  std::u16string face(log.lfFaceName);
  const std::string family = face.empty() ? std::string("MS Shell Dlg") : Platform::Utf16ToUtf8(face);
  pango_font_description_set_family(desc, family.c_str());
  // Pango weights use the same scale as LOGFONTW, so the number passes through once clamped: 700
  // stays 700, 50 becomes 100.
  const int weight = log.lfWeight == FW_DONTCARE ? FW_NORMAL : std::clamp<int>(log.lfWeight, 100, 1000);
  pango_font_description_set_weight(desc, static_cast<PangoWeight>(weight));
  pango_font_description_set_style(desc, log.lfItalic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  return desc;
}

// Pango counts 1024 units to a pixel. Ascent and descent round up so that glyphs are not cut off
// (12.3 gives 13), widths round to the nearest, and the maximum width is estimated as two digits.
FontMetrics Measure(PangoFontDescription* desc) {
  PangoFontMetrics* m = pango_context_get_metrics(ThreadPangoContext(), desc, pango_language_from_string("en"));
  FontMetrics out;
  out.ascent = PANGO_PIXELS_CEIL(pango_font_metrics_get_ascent(m));
  out.descent = PANGO_PIXELS_CEIL(pango_font_metrics_get_descent(m));
  out.aveWidth = PANGO_PIXELS(pango_font_metrics_get_approximate_char_width(m));
  out.maxWidth = PANGO_PIXELS(pango_font_metrics_get_approximate_digit_width(m)) * 2;
  pango_font_metrics_unref(m);
  return out;
}

// Does its work once per font; a set desc marks the font as built.
void Build(Font& font) {
  if (font.desc) return;
  const LOGFONTW& log = font.log;
  PangoFontDescription* desc = BaseDescription(log);
  // Negative heights are the character (em) height, positive ones the cell
  // height (ascent + descent), 0 the default of 16 pixels.
  const int height = log.lfHeight == 0 ? -16 : log.lfHeight;
  double em = std::abs(height);
  pango_font_description_set_absolute_size(desc, em * PANGO_SCALE);
  FontMetrics metrics = Measure(desc);
  if (height > 0 && metrics.ascent + metrics.descent > 0) {
    // The first pass measures with the cell height as em, then scales. For height 16 with ascent +
    // descent of 19, em becomes 16 * 16 / 19 = 13.47, stored as 13 in the metrics.
    em = height * em / (metrics.ascent + metrics.descent);
    pango_font_description_set_absolute_size(desc, em * PANGO_SCALE);
    metrics = Measure(desc);
  }
  metrics.em = static_cast<int>(std::lround(em));
  font.desc = desc;
  font.metrics = metrics;
}

}  // namespace

PangoFontDescription* DescriptionOf(Font& font) {
  Build(font);
  return font.desc;
}

const FontMetrics& MetricsOf(Font& font) {
  Build(font);
  return font.metrics;
}

}  // namespace Platform::GdiDetail

using namespace Platform::GdiDetail;

int AddFontResourceExW(LPCWSTR fileName, DWORD flags, PVOID) {
  if (!fileName || flags != FR_PRIVATE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Must come before the addition: a configuration made current later would not hold the added
  // file.
  EnsureFontConfig();
  std::string path;
  if (Platform::ToNativePath(fileName, path) != 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  int faces = 0;
  // Serves as a test that the file is a readable font, and counts its faces: a collection of four
  // gives 4.
  FcPattern* pattern = FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(path.c_str()), 0, nullptr, &faces);
  if (!pattern) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  FcPatternDestroy(pattern);
  {
    std::lock_guard lock(g_configMutex);
    if (!FcConfigAppFontAddFile(FcConfigGetCurrent(), reinterpret_cast<const FcChar8*>(path.c_str()))) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return 0;
    }
  }
  // Raised after the file is in, so a thread that sees the new number also finds the font.
  ++g_fontGeneration;
  // 0 means failure to the caller, so a successful addition answers at least 1.
  return std::max(faces, 1);
}

BOOL RemoveFontResourceExW(LPCWSTR fileName, DWORD flags, PVOID) {
  // Fontconfig cannot take one application font back; the face stays.
  return fileName && flags == FR_PRIVATE ? TRUE : FALSE;
}
