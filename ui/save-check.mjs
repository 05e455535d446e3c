// Save check and news: reads and checks the selected game account's save, shows the save box with
// what the service says is new, and names the next step on the primary button. It also owns the
// page's start sequence once that is built.
//
// attach(page) adds this flow's handlers to the page and gives the functions other flows call.

export function attach(page) {
  return {
    render() {},
    async checkSave() {
      throw new Error('The save check is not built yet.');
    },
  };
}
