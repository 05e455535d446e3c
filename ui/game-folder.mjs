// Game folder and addon settings: the picker of installed game copies, the folder field with its
// Browse and Use buttons, the account load that starts the page's work, and the collector addon.
//
// attach(page) adds this flow's handlers to the page and gives the functions other flows call.

export function attach(page) {
  return {};
}
