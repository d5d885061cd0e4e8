import { describe, expect, test } from 'vitest'
import {
  mediaUrl,
  markdownToPlain,
  optionMarkdown,
  numberedOptionMarkdown,
  regionPicture,
  renderClozeBlank,
  renderClozeMarkers,
  renderClozeSolved,
  renderMarkdown,
  renderMarkdownInline,
  renderUserMarkdown,
  renderUserMarkdownInline,
  escapeAlt,
} from './renderMarkdown'
import { codeRanges, maskFormulas, maskGaps } from './renderCore'

const img = (html: string) => /<img [^>]*>/.exec(html)?.[0] ?? ''

describe('pictures', () => {
  test.each([
    ['![Bild](media/ab12.png)', 'hw-img-lg', null],
    ['![Bild](media/ab12.png Sehr   Gross)', 'hw-img-xl', null],
    ['![Bild](media/ab12.png „sehr groß“)', 'hw-img-xl', null],
    ['![Bild](media/ab12.png “klein”)', 'hw-img-sm', null],
    ['![Bild](media/ab12.png ORIGINAL)', 'hw-img-orig', null],
    ['![Bild](media/ab12.png "Diagramm")', 'hw-img-lg', 'Diagramm'],
    ['![Bild](media/ab12.png "hw-option")', 'hw-img-opt', null],
  ])('%s', (src, cls, title) => {
    const tag = img(renderMarkdown(src))
    expect(tag).toContain('src="/media/ab12.png"')
    expect(tag).toContain(`class="${cls}"`)
    if (title === null) expect(tag).not.toContain('title=')
    else expect(tag).toContain(`title="${title}"`)
  })

  test('remote and data pictures stay; links to script addresses are text', () => {
    expect(img(renderMarkdown('![x](https://example.org/a.png)'))).toContain('src="https://example.org/a.png"')
    expect(img(renderMarkdown('![x](data:image/png;base64,AAAA)'))).toContain('src="data:image/png;base64,AAAA"')
    expect(renderMarkdown('![x](data:image/svg+xml;base64,AAAA)')).not.toContain('<img')
    const js = renderMarkdown('[klick](javascript:alert(1))')
    expect(js).not.toContain('<a')
    expect(js).toContain('[klick](javascript:alert(1))')
    expect(renderMarkdown('[x](data:image/png;base64,AAAA)')).not.toContain('href="data:')
  })

  test('the description is plain text with escapes and entities resolved', () => {
    expect(img(renderMarkdown('![a \\[1\\] &amp; **b**\nc](media/x.png)'))).toContain('alt="a [1] &amp; b c"')
  })

  test('a formula in a description or an address keeps its source there', () => {
    const html = renderMarkdown('![Fläche $a^2$](media/x.png) [l](https://x.example/($a$b)) $c$')
    expect(img(html)).toContain('alt="Fläche $a^2$"')
    expect(html).toContain('href="https://x.example/($a$b)"')
    expect(html).toContain('class="katex"')
  })

  test('the size keyword rewrite leaves code alone', () => {
    expect(renderMarkdown('`![a](b klein)`')).toContain('<code>![a](b klein)</code>')
    expect(renderMarkdown('```\n![a](b „x“)\n```')).toContain('![a](b „x“)')
    expect(renderMarkdown('text\n\n    ![a](b klein)\n')).toContain('![a](b klein)')
  })
})

describe('lone numbered lines', () => {
  test.each([
    ['1. Lernziel', '<p>1. Lernziel</p>\n'],
    ['2024) war ein Jahr', '<p>2024) war ein Jahr</p>\n'],
  ])('%j stays a paragraph', (src, html) => {
    expect(renderMarkdown(src)).toBe(html)
  })

  test('two numbered lines form a list, also when a third sits in code', () => {
    expect(renderMarkdown('1. a\n2. b')).toContain('<ol>')
    const html = renderMarkdown('1. Lernziel\n\n```\n2. im Code\n```')
    expect(html).toContain('<p>1. Lernziel</p>')
    expect(html).toContain('2. im Code')
  })

  test('the escape is not put into code', () => {
    expect(renderMarkdown('`1. a`\n\n1. b')).toContain('<code>1. a</code>')
  })
})

describe('formula detection', () => {
  test.each([
    ['$x^2$', ['x^2']],
    ['($a+b$)', ['a+b']],
    ['5$ and 6$', []],
    ['costs $5 and $10', []],
    ['a$b$', []],
    ['\\$5 und $x$', ['x']],
    ['$1$2', []],
    ['$a$ am Anfang', ['a']],
    ['je 5$', []],
    ['`$x$` und $y$', ['y']],
    ['```\n$x$\n```', []],
    ['    $x$ eingerückt', []],
    ['$a\nb$', ['a\nb']],
    ['$a\n  \nb$', []],
    ['$$\\frac{1}{2}$$ und $x$', ['\\frac{1}{2}', 'x']],
    ['ä$x$', []],
    ['٣$x$', []],
  ])('%j', (src, tex) => {
    expect(maskFormulas(src).formeln.map((f) => f.tex)).toEqual(tex)
  })

  test('display formulas take the lower indexes', () => {
    const { maskiert, formeln } = maskFormulas('$a$ $$b$$')
    expect(maskiert).toBe('@@HWMATH1@@ @@HWMATH0@@')
    expect(formeln).toEqual([
      { tex: 'b', display: true },
      { tex: 'a', display: false },
    ])
  })

  test('typeset display and inline; code shows the dollars; a bad formula in the error form', () => {
    expect(renderMarkdown('$$\\frac{1}{2}$$')).toContain('katex-display')
    expect(renderMarkdown('`$x$`')).toContain('<code>$x$</code>')
    const bad = renderMarkdown('$\\frac{1}$ und weiter')
    expect(bad).toMatch(/<span class="katex-error" title="ParseError[^"]*" style="color:#cc0000">\\frac\{1\}<\/span>/)
    expect(bad).toContain(' und weiter')
  })

  test('inline rendering has no paragraph and no block structure', () => {
    expect(renderMarkdownInline('**x** $y$')).toMatch(/^<strong>x<\/strong> <span class="katex">/)
    expect(renderMarkdownInline('1. a\n2. b')).not.toContain('<ol>')
    expect(renderMarkdown(null)).toBe('')
  })
})

describe('code regions', () => {
  test.each([
    ['a `b` c', ['`b`']],
    ['a ``b ` c`` d', ['``b ` c``']],
    ['a \\`b` c', []],
    ['a `b\n\nc` d', []],
    ['```js\nx\n```\ny', ['```js\nx\n```']],
    ['~~~\nx', ['~~~\nx']],
    ['para\n    not code', []],
    ['    code\n    more\ntext', ['    code', '    more']],
  ])('%j', (src, code) => {
    expect(codeRanges(src).map(([s, e]) => src.slice(s, e))).toEqual(code)
  })
})

describe('cloze gaps', () => {
  const gap = '{{Wien|Vienna~Graz~Linz}}'

  test('solved: answers with a pale bar, wrong choices struck through', () => {
    expect(renderClozeSolved(`Die Hauptstadt ist ${gap}.`)).toBe(
      '<p>Die Hauptstadt ist <span class="hw-gap-solved">Wien<span class="hw-gap-alt">|</span>Vienna' +
        '<span class="hw-gap-alt">~</span><s class="hw-gap-wrong">Graz</s>' +
        '<span class="hw-gap-alt">~</span><s class="hw-gap-wrong">Linz</s></span>.</p>\n',
    )
  })

  test.each([
    [gap, 7, '(Graz / Linz / Wien)'],
    ['{{ab}}', 4, null],
    ['{{Donaudampfschifffahrt}}', 17, null],
    ['{{~x~Y}}', 4, '( / x / Y)'],
  ])('blank %s: box width and choices', (src, ch, choices) => {
    const html = renderClozeBlank(src)
    expect(html).toContain(`<span class="hw-gap-box" style="min-width: ${ch}ch">&nbsp;</span>`)
    if (choices) expect(html).toContain(`<span class="hw-gap-choices">${choices}</span>`)
    else expect(html).not.toContain('hw-gap-choices')
  })

  test('escaped tilde, markup in answers, gaps inside code and formulas', () => {
    expect(maskGaps('{{a\\~b}}').luecken).toEqual([['a~b']])
    expect(maskGaps('{{ a | | b ~ ~ c }}')).toMatchObject({ luecken: [['a', 'b']], falsch: [['c']] })
    expect(renderClozeSolved('{{<b>x</b>}}')).toContain('&lt;b&gt;x&lt;/b&gt;')
    expect(renderClozeSolved('`{{x}}` und $a+{{y}}$')).toContain('<span class="hw-gap-solved">x</span>')
    expect(renderClozeSolved('kein }} Ende {{')).toBe('<p>kein }} Ende {{</p>\n')
  })

  test('participant markers: numbered empty boxes with decoded choices', () => {
    expect(renderClozeMarkers('Ort: ⟦g2:8:c:Graz,Linz%20Stadt⟧')).toBe(
      '<p>Ort: <span class="hw-gap-box" data-gap="2" style="min-width: 9ch"></span>' +
        ' <span class="hw-gap-choices">(Graz / Linz Stadt)</span></p>\n',
    )
    expect(renderClozeMarkers('⟦g1:3⟧')).toBe('<p><span class="hw-gap-box" data-gap="1" style="min-width: 4ch"></span></p>\n')
    expect(renderClozeMarkers('⟦g1:3:c:a_b_c,%E0%A4%A,%3Cb%3E⟧')).toContain('(a_b_c / %E0%A4%A / &lt;b&gt;)')
  })
})

describe('options and pictures', () => {
  test('an option picture without description', () => {
    const o = { image: 'media/x.png', alt: '', text_md: 'A' }
    expect(optionMarkdown(o)).toBe('![Bild](media/x.png "hw-option") A')
    expect(img(renderMarkdown(optionMarkdown(o)))).toMatch(/^<img src="\/media\/x.png" alt="Bild" class="hw-img-opt">$/)
    expect(optionMarkdown({ text_md: 'B' })).toBe('B')
    expect(optionMarkdown({})).toBe('')
    expect(numberedOptionMarkdown({ text_md: 'C', region: { x: 0 } }, 2)).toBe('**3** C')
    expect(numberedOptionMarkdown({ text_md: 'C' }, 2)).toBe('C')
  })

  test('descriptions are escaped for Markdown', () => {
    expect(escapeAlt('  a [b]\n\\c ')).toBe('a \\[b\\] \\\\c')
  })

  test('region pictures and media addresses', () => {
    expect(regionPicture('', [])).toBeNull()
    expect(regionPicture('media/p.png', [{ region: 1 }, {}, { region: 2 }], 'K')).toEqual({
      image: 'media/p.png',
      alt: 'K',
      points: [],
      regions: [1, 2],
    })
    expect([mediaUrl('media/a.png'), mediaUrl('https://x/a.png'), mediaUrl(''), mediaUrl(undefined)]).toEqual([
      '/media/a.png',
      '',
      '',
      '',
    ])
  })
})

describe('texts typed by participants', () => {
  test.each([
    ['<img src=x onerror=alert(1)>', '&lt;img src=x onerror=alert(1)&gt;'],
    ['[a](https://a.example)', '<a href="https://a.example" target="_blank" rel="noopener noreferrer">a</a>'],
    ['mail@example.org', 'href="mailto:mail@example.org"'],
    ['[a](ftp://a.example) ftp://b.example', '<p>[a](ftp://a.example) ftp://b.example</p>'],
    ['[a](relativ/pfad)', '<p>[a](relativ/pfad)</p>'],
    ['[a](media/x.png)', '<p>a</p>'],
    ['![Bild](https://tracker.example/p.png)', '<p>Bild</p>'],
    ['![Bild](media/a.png)', 'src="/media/a.png"'],
    ['[x](javascript:alert(1))', '<p>[x](javascript:alert(1))</p>'],
  ])('%s', (src, html) => {
    expect(renderUserMarkdown(src)).toContain(html)
  })

  // Plain words skip the renderer; they must come out as the renderer makes them, and
  // anything it would change must still go through it.
  test.each(['Antwort 12', 'Berlin', 'Ärger über Öl', '42', 'x² ½', '日本語 テキスト', 'W7 W8 W9'])('plain words: %s', (src) => {
    expect(renderUserMarkdownInline(src)).toBe(renderUserMarkdown(src).replace(/^<p>|<\/p>\n$/g, ''))
  })
  test.each([
    ['*fett*', '<em>fett</em>'],
    ['a_b_ __c__', '<strong>c</strong>'],
    ['www.example.org', '<a href="http://www.example.org"'],
    ['x & y', 'x &amp; y'],
    ['a <b>', 'a &lt;b&gt;'],
    ['Preis $x^2$', 'katex'],
  ])('near-plain words still rendered: %s', (src, html) => {
    expect(renderUserMarkdownInline(src)).toContain(html)
  })
})

describe("the cockpit's links", () => {
  // A file from someone else must not take the cockpit's window to one of its images.
  test.each([
    ['[Abbildung](media:ab12.svg)', '<p>Abbildung</p>'],
    ['[Abbildung](media/ab12.svg)', '<p>Abbildung</p>'],
    ['[a](relativ/pfad)', '<p>a</p>'],
    ['[a](/#/cockpit/pool)', '<p>a</p>'],
    ['[a](app://localhost/)', '<p>a</p>'],
    ['[a](ftp://a.example)', '<p>a</p>'],
    ['<media:ab12.svg>', '<p>media:ab12.svg</p>'],
    ['[a](https://a.example)', '<a href="https://a.example">a</a>'],
    ['[a](mailto:a@example.org)', '<a href="mailto:a@example.org">a</a>'],
    ['[a](#teil-2)', '<a href="#teil-2">a</a>'],
    ['![Abbildung](media:ab12.svg)', '<img src="media:ab12.svg" alt="Abbildung" class="hw-img-lg">'],
  ])('%s', (src, html) => {
    expect(renderMarkdown(src)).toContain(html)
  })
})

describe('plain digest', () => {
  test.each([
    ['# Fall\n> **Wichtig** ist *das*\n![Skizze](media/s.png)', 'Fall Wichtig ist das [Bild: Skizze]'],
    ['![](media/s.png) und ![ \\[A\\] ](x)', '[Bild] und [Bild: [A]]'],
    ['| a | b |\n|---|:-:|\n| 1 | 2 |', 'a · b · 1 · 2'],
    ['- eins\n- zwei\n\n```\ncode\n```', 'eins · zwei code'],
    ['[Link](https://x) und `code`', 'Link und code'],
    ['a\n- \n- b', 'a · b'],
    [null, ''],
  ])('%j', (src, plain) => {
    expect(markdownToPlain(src)).toBe(plain)
  })

  test('the picture label is the caller’s', () => {
    expect(markdownToPlain('![S](x)', { imageLabel: 'Image' })).toBe('[Image: S]')
  })
})
