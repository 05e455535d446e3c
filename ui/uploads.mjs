// Uploads, automatic upload and the watcher: sends what is new of the save, the game caches and the
// shared combat logs, uploads by itself after playing, and looks at the save and the game every
// few seconds.
//
// attach(page) adds this flow's handlers to the page and gives the functions other flows call.

export function attach(page) {
  async function watch() {
    throw new Error('The watcher is not built yet.');
  }

  return { watch };
}
