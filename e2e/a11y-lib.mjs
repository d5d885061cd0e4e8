// axe in the cockpit's browser tests: what a lecturer meets (critical, serious and moderate
// rules; the minor ones and best practice below moderate are left to the pages' own suites).
import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'

const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8')
const COUNTED = ['critical', 'serious', 'moderate']

// The violations in the window as it stands, one line each with up to four of its nodes.
// The rules named in `review` count too where axe leaves the verdict to a person (a name
// on an element without a role is such a case).
export async function violations(page, { review = [] } = {}) {
  // Once per document: the script is large, and a route change keeps the document.
  if (!(await page.evaluate(() => typeof window.axe?.run === 'function'))) await page.evaluate(AXE)
  return page.evaluate(async ([counted, review]) => {
    const r = await window.axe.run(document, { resultTypes: review.length ? ['violations', 'incomplete'] : ['violations'] })
    return [...r.violations, ...r.incomplete.filter((v) => review.includes(v.id))]
      .filter((v) => counted.includes(v.impact))
      .map((v) => `${v.id} (${v.impact}): ${v.nodes.slice(0, 4).map((n) => n.target.join(' ') + (v.id === 'color-contrast' ? ` [${n.any[0]?.data?.fgColor} on ${n.any[0]?.data?.bgColor}]` : v.id === 'label-content-name-mismatch' ? ` ${n.html.slice(0, 300)}` : '')).join(', ')}${v.nodes.length > 4 ? ` … ${v.nodes.length} nodes` : ''}`)
  }, [COUNTED, review])
}
