/*
 * Describes the dialog's layout as data and draws its icon from simple geometry, so neither needs
 * a resource file. Each is built on the first call and then shared by reference for the rest of
 * the run. The icon code tests every pixel against the microphone's outline and colours those
 * inside it.
 */
#include "desktop-app/marvane-resources.h"

#include <cmath>

namespace tovana {

namespace s = ui::style;

const ui::DialogTemplate &MarvaneDialogTemplate() {
  static const ui::DialogTemplate t = [] {
    ui::DialogTemplate d;
    d.id = kIdMarvaneDialog;
    d.width = 609;
    d.height = 368;
    d.style = s::kPopup | s::kVisible | s::kCaption | s::kSysMenu | s::kModalFrame | s::kShellFont;
    d.ex_style = s::kExAppWindow;
    d.font_face = "MS Shell Dlg";
    d.font_points = 8;
    // Each entry gives x, y, width and height in dialog units. The text box leaves a margin of 7
    // on the right (609 - 7 - 595) and at the bottom (368 - 41 - 320).
    d.controls = {
        {kIdStartStop, ui::ControlKind::kDefaultPushButton, "Start", 240, 15, 50, 14,
         s::kVisible | s::kTabStop},
        {kIdExit, ui::ControlKind::kPushButton, "Exit", 318, 15, 50, 14,
         s::kVisible | s::kTabStop},
        {kIdTextBox, ui::ControlKind::kEdit, "", 7, 41, 595, 320,
         s::kVisible | s::kBorder | s::kVScroll | s::kHScroll | s::kTabStop | s::kMultiLine |
             s::kAutoVScroll | s::kAutoHScroll | s::kReadOnly | s::kWantReturn},
    };
    return d;
  }();
  return t;
}

namespace {

// Head: a capsule of radius 5 from y = 8 to y = 15 around x = 16.
bool InHead(double x, double y) {
  // Clamping y gives the nearest point of the capsule's axis. At x = 16, y = 4 it is 8, a distance
  // of 4 and inside; y = 21 clamps to 15, a distance of 6 and outside.
  double cy = y < 8 ? 8 : (y > 15 ? 15 : y);
  return std::hypot(x - 16, y - cy) <= 5.0;
}

bool InMicrophone(double x, double y) {
  if (InHead(x, y)) return true;
  // Holder: a half ring below the head.
  double r = std::hypot(x - 16, y - 15);
  // At x = 16 the ring spans y = 22 to 23.6, so it overlaps the stem, which starts at 23.
  if (y >= 15 && r >= 7.0 && r <= 8.6) return true;
  // Stem and foot.
  if (x >= 15 && x <= 17 && y >= 23 && y <= 27) return true;
  if (x >= 10 && x <= 22 && y >= 27 && y <= 28.5) return true;
  return false;
}

}  // namespace

const ui::Icon &MainFrameIcon() {
  static const ui::Icon icon = [] {
    ui::Icon i;
    i.id = kIdMainFrameIcon;
    i.width = i.height = 32;
    // All zero means transparent; pixels outside the shape keep alpha 0.
    i.rgba.assign(32 * 32 * 4, 0);
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        // Adding 0.5 samples the pixel's centre, so columns 15 and 16 lie evenly about the axis at
        // 16.
        if (!InMicrophone(x + 0.5, y + 0.5)) continue;
        // Rows run from the top with four bytes a pixel: x = 16, y = 8 starts at byte 1088.
        uint8_t *p = &i.rgba[(y * 32 + x) * 4];
        bool head = InHead(x + 0.5, y + 0.5);
        p[0] = head ? 40 : 70;
        p[1] = head ? 110 : 70;
        p[2] = head ? 200 : 80;
        p[3] = 255;
      }
    }
    return i;
  }();
  return icon;
}

}  // namespace tovana
