// Uploads, automatic upload and the watcher: sends what is new of the save, the game caches and the
// shared combat logs, uploads by itself after playing, and looks at the save and the game every
// few seconds.
//
// attach(page) adds this flow's handlers to the page and gives the functions other flows call.

export function attach(page) {
  // Until the watcher is built a pass finds nothing to do, so an account load that ends with one
  // keeps what the save check showed.
  async function watch() {}

  return { watch };
}
