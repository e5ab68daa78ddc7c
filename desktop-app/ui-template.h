// Dialog templates: the toolkit-neutral description of a dialog window and its
// controls, in dialog units, from which every toolkit builds its window.
#ifndef TOVANA_DESKTOP_APP_UI_TEMPLATE_H_
#define TOVANA_DESKTOP_APP_UI_TEMPLATE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace tovana::ui {

// Command identifiers with a meaning of their own: the default button and the
// cancel command (Exit, Escape and the close box all send kIdCancel).
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;

enum class ControlKind { kPushButton, kDefaultPushButton, kEdit };

// Window and control styles.
namespace style {
constexpr uint32_t kVisible = 1u << 0;
constexpr uint32_t kTabStop = 1u << 1;
constexpr uint32_t kBorder = 1u << 2;
constexpr uint32_t kVScroll = 1u << 3;
constexpr uint32_t kHScroll = 1u << 4;
constexpr uint32_t kMultiLine = 1u << 5;
constexpr uint32_t kAutoVScroll = 1u << 6;
constexpr uint32_t kAutoHScroll = 1u << 7;
constexpr uint32_t kReadOnly = 1u << 8;
constexpr uint32_t kWantReturn = 1u << 9;
constexpr uint32_t kPopup = 1u << 10;
constexpr uint32_t kCaption = 1u << 11;
constexpr uint32_t kSysMenu = 1u << 12;
constexpr uint32_t kModalFrame = 1u << 13;
constexpr uint32_t kShellFont = 1u << 14;
// Extended style: the window gets a task-bar entry of its own.
constexpr uint32_t kExAppWindow = 1u << 0;
}  // namespace style

struct ControlTemplate {
  int id = 0;
  ControlKind kind = ControlKind::kPushButton;
  std::string text;  // UTF-8
  int x = 0, y = 0, width = 0, height = 0;  // dialog units
  uint32_t style = 0;
};

struct DialogTemplate {
  int id = 0;
  int width = 0, height = 0;  // client area, dialog units
  uint32_t style = 0;
  uint32_t ex_style = 0;
  std::string font_face;
  int font_points = 0;
  std::string caption;  // UTF-8; may be empty
  std::vector<ControlTemplate> controls;
};

// An icon image: width x height pixels, 4 bytes (R, G, B, A) each, row by row.
struct Icon {
  int id = 0;
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
};

// Dialog units of the 8-point dialog font at 96 dpi: 4 horizontal units are a
// 6-pixel average character width, 8 vertical units a 13-pixel line height.
// Rounded to the nearest pixel, halves away from zero.
int DialogUnitsToPixelsX(int units);
int DialogUnitsToPixelsY(int units);
PixelRect ToPixels(const ControlTemplate &control);

// Font height in pixels of a point size at 96 dpi.
int PointsToPixels(int points);

}  // namespace tovana::ui

#endif  // TOVANA_DESKTOP_APP_UI_TEMPLATE_H_
