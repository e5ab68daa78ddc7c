// Text and selection of a multi-line edit control, with the semantics the
// dialog code relies on; both toolkits keep their edit text in one.
#ifndef TOVANA_DESKTOP_APP_UI_EDIT_MODEL_H_
#define TOVANA_DESKTOP_APP_UI_EDIT_MODEL_H_

#include <string>

namespace tovana::ui {

class EditModel {
 public:
  const std::u16string &text() const { return text_; }
  int length() const { return static_cast<int>(text_.size()); }
  int sel_start() const { return sel_start_; }
  int sel_end() const { return sel_end_; }
  // The caret sits at the end of the selection.
  int caret() const { return sel_end_; }

  // Replaces the whole text; the caret goes to the start.
  void SetText(const std::u16string &text);
  // Positions are clamped to [0, length]; a start after the end is swapped.
  void SetSel(int start, int end);
  // Replaces the selection (inserts at the caret when it is empty); the caret
  // ends after the inserted text.
  void ReplaceSel(const std::u16string &text);

 private:
  std::u16string text_;
  int sel_start_ = 0;
  int sel_end_ = 0;
};

}  // namespace tovana::ui

#endif  // TOVANA_DESKTOP_APP_UI_EDIT_MODEL_H_
