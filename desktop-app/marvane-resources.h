// Resources of the dictation program: the dialog template and the icon.
#ifndef TOVANA_DESKTOP_APP_MARVANE_RESOURCES_H_
#define TOVANA_DESKTOP_APP_MARVANE_RESOURCES_H_

#include "desktop-app/ui-template.h"

namespace tovana {

constexpr int kIdMarvaneDialog = 102;
constexpr int kIdMainFrameIcon = 128;
constexpr int kIdStartStop = ui::kIdOk;  // the default button
constexpr int kIdExit = ui::kIdCancel;
constexpr int kIdTextBox = 1000;

// Dialog 102: 609 x 368 dialog units, "MS Shell Dlg" 8 point, no caption text,
// a Start/Stop button, an Exit button and the read-only transcript box.
const ui::DialogTemplate &MarvaneDialogTemplate();

// Icon 128: a microphone, 32 x 32 pixels.
const ui::Icon &MainFrameIcon();

}  // namespace tovana

#endif  // TOVANA_DESKTOP_APP_MARVANE_RESOURCES_H_
