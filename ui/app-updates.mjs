// App updates: the three update preferences, the check at start and every few hours, the download
// and the install, at once or when the player says so.
//
// attach(page) adds this flow's handlers to the page and gives the functions other flows call.

export function attach(page) {
  async function checkUpdates() {
    throw new Error('The app update check is not built yet.');
  }

  return { checkUpdates };
}
