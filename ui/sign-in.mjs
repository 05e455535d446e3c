// Sign-in and account actions: the device sign-in with its code, sign-out, the account page and
// the upload toggles.
//
// attach(page) adds this flow's handlers to the page and gives the functions other flows call.

export function attach(page) {
  return {};
}
