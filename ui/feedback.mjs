// Feedback and the technical report: the feedback dialog with its message, and the report that the
// "Copy the report" button puts on the clipboard.
//
// attach(page) adds this flow's handlers to the page and gives the functions other flows call.

export function attach(page) {
  return {};
}
