#pragma once
// Reads and works the page in the real program's window the way a screen reader does: through the
// accessibility tree that WebKitGTK publishes on the session's accessibility bus. The program needs
// no test hook for it; an element is found by its id, and an element the page hides is not there.

#include <sys/types.h>

#include <optional>
#include <string>

namespace quorvel::gui_test {

class PageReader {
 public:
  explicit PageReader(pid_t program);

  // The text a person reads in the element: its own text with that of the elements inside it, or
  // its accessible name when it has no text (a button's label). nullopt when it is not shown.
  std::optional<std::string> text(const std::string& id) const;
  // Whether the check box is ticked; nullopt when it is not shown.
  std::optional<bool> checked(const std::string& id) const;
  // Whether the element is shown and cannot be used.
  std::optional<bool> disabled(const std::string& id) const;
  // Runs the element's first action (a button's press, a check box's tick, a tab's click), as
  // assistive technology does; false when the element is not shown or has no action.
  bool activate(const std::string& id) const;
  // Where the element is drawn, in pixels of the window; nullopt when it is not shown.
  struct Box {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
  };
  std::optional<Box> box(const std::string& id) const;
  // Every text of the window's page, one element a line: for failure messages.
  std::string page_text() const;

 private:
  pid_t program_;
};

}  // namespace quorvel::gui_test
