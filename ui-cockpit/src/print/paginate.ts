// Lays a printable document out as A4 sheets with a running header and a footer.
// It measures the real layout and moves the document's own elements onto the
// sheets, cutting long content between rows, items and paragraphs; only empty
// continuation shells and table headers are copied. Every loop is bounded: an
// element is moved to a fresh sheet by the first-time rules at most once, and a
// step budget ends the whole run whatever the content.

export const PRODUCT_NAME = ['Hall', 'Werk'] as const
export const PRODUCT_WEB = 'hallwerk.example'

const HEADING = /^H[1-6]$/
const MAX_STEPS = 200_000

interface Sheet {
  root: HTMLElement
  content: HTMLElement
}

const isHeading = (e: Element) => HEADING.test(e.tagName)
const isHeadingLine = (e: Element) => isHeading(e) || e.classList.contains('hw-qtitle') || e.classList.contains('hw-kopf')

function logoMark(): string {
  return (
    '<svg class="hw-blatt__logo" viewBox="0 0 24 24" aria-hidden="true">' +
    '<rect x="2" y="2" width="20" height="20" rx="5" fill="#135a56"/>' +
    '<path d="M7 7v10M17 7v10M7 12h10" stroke="#26a69a" stroke-width="2.4" stroke-linecap="round"/></svg>'
  )
}

export function paginate(area: HTMLElement): number {
  const doc = area.querySelector<HTMLElement>(':scope > .hw-doc') ?? area.querySelector<HTMLElement>('.hw-doc')
  if (!doc) return 0
  area.classList.add('hw-messung')
  const title = (doc.querySelector('h1')?.textContent ?? '').trim()
  const container = document.createElement('div')
  container.className = 'hw-blaetter'
  area.appendChild(container)
  const docClasses = Array.from(doc.classList)
  const sheets: Sheet[] = []
  let steps = 0
  const budget = () => ++steps < MAX_STEPS

  const makeSheet = (): Sheet => {
    const root = document.createElement('div')
    root.className = 'hw-blatt'
    root.innerHTML =
      '<div class="hw-blatt__kopf"><span class="hw-blatt__titel"></span>' +
      `<span class="hw-blatt__marke">${logoMark()}<span>${PRODUCT_NAME[0]}<b>${PRODUCT_NAME[1]}</b></span></span></div>` +
      '<div class="hw-blatt__inhalt"></div>' +
      `<div class="hw-blatt__fuss"><span>${PRODUCT_WEB}</span><span class="hw-blatt__nr"></span></div>`
    const content = root.querySelector('.hw-blatt__inhalt') as HTMLElement
    content.classList.add(...docClasses)
    container.appendChild(root)
    const s = { root, content }
    sheets.push(s)
    return s
  }

  let cur = makeSheet()
  const H = cur.content.clientHeight
  const overflows = () => cur.content.scrollHeight > H + 0.5
  const fits = () => !overflows()

  // Tables that are too wide get tighter, one class at a time, only as far as needed.
  doc.style.width = cur.content.clientWidth + 'px'
  for (const table of Array.from(doc.querySelectorAll('table'))) {
    for (const cls of ['hw-t-eng', 'hw-t-trenn', 'hw-t-enger', 'hw-t-fest']) {
      const parent = table.parentElement
      if (!parent || table.getBoundingClientRect().width <= parent.getBoundingClientRect().width + 1) break
      table.classList.add(cls)
    }
  }
  doc.style.width = ''

  const heightOf = (e: Element) => e.getBoundingClientRect().height
  const isDirect = (e: Element) => e.parentElement === cur.content
  const hasBefore = (e: Element) => e.previousElementSibling !== null
  const aboveBottom = (e: Element) => cur.content.getBoundingClientRect().top + H - e.getBoundingClientRect().top

  // "whole", or the element whose children may be spread over sheets.
  const keepWhole = (e: Element): 'whole' | Element => {
    const h = heightOf(e)
    const cl = e.classList
    const tag = e.tagName
    if ((cl.contains('hw-choices') || cl.contains('hw-solution') || cl.contains('hw-ganz')) && h <= H) return 'whole'
    if (cl.contains('hw-q') && h <= H / 3) return 'whole'
    if (cl.contains('hw-karte') && h <= H / 3) {
      const remaining = cur.content.getBoundingClientRect().top + H - e.getBoundingClientRect().top
      if (!(e.parentElement === cur.content && remaining > H / 4 && remaining < h)) return 'whole'
    }
    if (cl.contains('hw-preamble') && h <= H / 2) return 'whole'
    if (h <= H && e.children.length > 1) {
      const st = getComputedStyle(e)
      if (st.display.includes('grid') || (st.display.includes('flex') && !st.flexDirection.startsWith('column'))) {
        return 'whole'
      }
    }
    const listOrTable = tag === 'TABLE' || tag === 'UL' || tag === 'OL'
    if (!listOrTable && h > 0 && h <= H / 4) return 'whole'
    if (tag === 'TABLE') return (e as HTMLTableElement).tBodies[0] ?? 'whole'
    if (['TR', 'THEAD', 'TBODY', 'TFOOT'].includes(tag) || e instanceof SVGElement) return 'whole'
    if (tag === 'UL' || tag === 'OL') return e
    if (e.children.length > 1 && !['P', 'PRE', 'IMG'].includes(tag) && !isHeading(e)) return e
    return 'whole'
  }

  const newSheet = () => {
    const trailing: Element[] = []
    for (let last = cur.content.lastElementChild; last && isHeading(last); last = last.previousElementSibling) {
      trailing.unshift(last)
    }
    // A sheet that would hold nothing but headings keeps them.
    if (trailing.length === cur.content.children.length) trailing.length = 0
    cur = makeSheet()
    for (const h of trailing) cur.content.appendChild(h)
  }

  const moveToNewSheet = (e: Element) => {
    newSheet()
    cur.content.appendChild(e)
  }

  const innerCandidate = (e: Element): Element | null => {
    for (let x: Element = e; budget(); x = x.children[0]) {
      if (keepWhole(x) !== 'whole') return x
      if (x.children.length !== 1) return null
    }
    return null
  }

  const labelOf = (e: Element) => e.closest('[data-hw-fort]')?.getAttribute('data-hw-fort') ?? null

  // The empty shell that continues `e` on the next sheet, and where its children go.
  const continuation = (e: Element, kept: number): { shell: Element; into: Element } => {
    const label = labelOf(e)
    if (e.tagName === 'TABLE') {
      const table = e as HTMLTableElement
      const shell = table.cloneNode(false) as HTMLTableElement
      if (label) {
        shell.setAttribute('data-hw-fort', label)
        const cap = document.createElement('caption')
        cap.className = 'hw-fort-zeile'
        cap.textContent = label
        shell.appendChild(cap)
      }
      if (table.tHead) shell.appendChild(table.tHead.cloneNode(true))
      const body = (table.tBodies[0]?.cloneNode(false) as HTMLElement | undefined) ?? document.createElement('tbody')
      shell.appendChild(body)
      return { shell, into: body }
    }
    const shell = e.cloneNode(false) as Element
    if (label) {
      shell.setAttribute('data-hw-fort', label)
      shell.classList.add('hw-fort')
    }
    if (e.tagName === 'OL') {
      const start = (e as HTMLOListElement).getAttribute('start')
      ;(shell as HTMLOListElement).start = (start ? Number(start) : 1) + kept
    }
    return { shell, into: shell }
  }

  const dropLabel = (shell: Element) => {
    shell.classList.remove('hw-fort')
    shell.querySelector(':scope > caption.hw-fort-zeile')?.remove()
  }

  // Each element is moved by the two first-time rules at most once.
  const movedOnce = new WeakSet<Element>()
  const firstTime = (e: Element) => {
    if (movedOnce.has(e)) return false
    movedOnce.add(e)
    return true
  }

  // Splits `e0`, just put on the sheet and making it overflow; true when placed.
  const split = (e0: Element): boolean => {
    if (keepWhole(e0) === 'whole') return false
    let e = e0
    while (budget()) {
      const t = keepWhole(e)
      if (t === 'whole') {
        // A small continuation.
        if (overflows()) {
          const c = innerCandidate(e)
          if (c && c !== e && split(c)) return true
          if (overflows() && isDirect(e) && hasBefore(e)) moveToNewSheet(e)
        }
        return true
      }
      // Children come off the end while the sheet overflows; the one whose removal
      // makes it fit straddles the sheet's end. The cut is found by halving (a sheet
      // holds far fewer rows than a long table), which gives the same cut as taking
      // them off one by one.
      const kids = Array.from(t.children)
      let kept = kids.length
      const keep = (m: number) => {
        for (; kept > m; kept--) kids[kept - 1].remove()
        for (; kept < m; kept++) t.appendChild(kids[kept])
      }
      let deep = false
      let cut = kids.length
      if (kids.length > 1 && overflows()) {
        keep(1)
        cut = 1
        if (fits()) {
          let lo = 1
          let hi = kids.length - 1
          while (lo < hi && budget()) {
            const mid = Math.ceil((lo + hi) / 2)
            keep(mid)
            if (fits()) lo = mid
            else hi = mid - 1
          }
          cut = lo
          const straddler = kids[cut]
          keep(cut + 1)
          const c = aboveBottom(straddler) > 160 ? innerCandidate(straddler) : null
          if (c && split(c)) {
            deep = true
            cut += 1
          } else keep(cut)
        }
      }
      const taken: Element[] = kids.slice(cut)
      const putBack = () => {
        for (const c of taken) t.appendChild(c)
        taken.length = 0
      }
      if (!deep && overflows()) {
        const first = t.firstElementChild
        const firstCandidate = first && aboveBottom(first) > 160 ? innerCandidate(first) : null
        if (isDirect(e) && hasBefore(e) && !firstCandidate && firstTime(e)) {
          putBack()
          moveToNewSheet(e)
          continue
        }
        if (firstCandidate && split(firstCandidate)) {
          deep = true
        } else if ((!isDirect(e) || hasBefore(e)) && firstTime(e)) {
          putBack()
          if (!isDirect(e)) return false
          moveToNewSheet(e)
          continue
        }
      }
      if (!taken.length && !deep) return true
      if (!deep) {
        const onlyHeading = t.children.length === 1 && isHeadingLine(t.children[0])
        const smallBlock =
          (e.classList.contains('hw-q') || e.classList.contains('hw-karte')) && heightOf(e) < H / 8
        if ((onlyHeading || smallBlock) && (!isDirect(e) || hasBefore(e)) && firstTime(e)) {
          putBack()
          if (!isDirect(e)) return false
          moveToNewSheet(e)
          if (fits()) return true
          continue
        }
        const last = t.lastElementChild
        if (t.children.length > 1 && last && isHeadingLine(last)) {
          last.remove()
          taken.unshift(last)
        }
      }
      if (!taken.length) return true
      const { shell, into } = continuation(e, t.children.length)
      for (const c of taken) into.appendChild(c)
      if (!deep) newSheet()
      cur.content.appendChild(shell)
      if (cur.content.firstElementChild !== shell) dropLabel(shell)
      e = shell
      if (!overflows()) return true
    }
    return true
  }

  for (const child of Array.from(doc.children)) {
    if (!budget()) break
    cur.content.appendChild(child)
    if (!overflows()) continue
    const placed = split(child)
    if (!placed && cur.content.children.length > 1) moveToNewSheet(child)
  }

  doc.remove()
  // Sheets emptied by moving their headings on are dropped.
  for (const s of sheets.filter((x) => !x.content.childElementCount && sheets.length > 1)) s.root.remove()
  const kept = sheets.filter((s) => s.root.isConnected)
  kept.forEach((s, i) => {
    ;(s.root.querySelector('.hw-blatt__nr') as HTMLElement).textContent = String(i + 1)
    ;(s.root.querySelector('.hw-blatt__titel') as HTMLElement).textContent = i === 0 ? '' : title
  })
  area.classList.remove('hw-messung')
  return kept.length
}
