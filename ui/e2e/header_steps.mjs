// Steps on a header's page shared by the browser suites: taking control from the outliner and
// unfolding one of its cards.

/** Selects the header in the outliner and takes control of it from its page. */
export async function ownHeader(page, id) {
  await page.click(`#ol-body .row[data-id="${id}"]`);
  await page.waitForSelector('#insp-body [data-act=take]');
  await page.click('#insp-body [data-act=take]');
  await page.waitForSelector('#insp-body .cv-canvas');
}

/** The card of the shown page by id, unfolded. */
export async function openCard(page, id) {
  const card = page.locator(`#insp-body [data-card="${id}"]`);
  if (await card.evaluate((el) => el.classList.contains('folded'))) await card.locator('.card-head').click();
  return page.locator(`#insp-body [data-card="${id}"]`);
}
