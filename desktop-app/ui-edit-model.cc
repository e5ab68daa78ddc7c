/*
 * Keeps a text and an ordered selection within it, so that a replacement can use both ends as
 * indexes without checks.
 */
#include "desktop-app/ui-edit-model.h"

#include <algorithm>

namespace tovana::ui {

void EditModel::SetText(const std::u16string &text) {
  text_ = text;
  sel_start_ = sel_end_ = 0;
}

void EditModel::SetSel(int start, int end) {
  start = std::clamp(start, 0, length());
  end = std::clamp(end, 0, length());
  if (start > end) std::swap(start, end);
  sel_start_ = start;
  sel_end_ = end;
}

void EditModel::ReplaceSel(const std::u16string &text) {
  text_.replace(sel_start_, sel_end_ - sel_start_, text);
  // A selection from 2 to 5 replaced by three units leaves the caret at 5.
  sel_start_ = sel_end_ = sel_start_ + static_cast<int>(text.size());
}

}  // namespace tovana::ui
