// Rank and contribution: the Account screen's rank card, the Account tab's badge, and the
// contribution totals with what the last upload added.
//
// attach(page) adds this flow's handlers to the page and gives the functions other flows call.

export function attach(page) {
  return {
    async showContribution() {
      throw new Error('The contribution view is not built yet.');
    },
  };
}
