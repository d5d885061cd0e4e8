import { describe, expect, test } from 'vitest'
import { loadTex, needsTex, render, renderGaps, renderInline } from './render'
import { maskFormulas } from './renderCore'
import { MediaCache } from './media'

describe('markdown rules', () => {
  test.each([
    ['1. Semester', '<p>1. Semester</p>\n'],
    ['Vorher\n1) erst', '<p>Vorher<br>\n1) erst</p>\n'],
  ])('a single numbered line stays text: %j', (src, html) => {
    expect(render(src)).toBe(html)
  })

  test('two numbered lines are a list', () => {
    expect(render('1. a\n2. b')).toContain('<ol>')
  })

  test('raw HTML is text, links open without opener, plain addresses become links', () => {
    const html = render('<script>x</script> [a](https://a.example) https://b.example')
    expect(html).toContain('&lt;script&gt;')
    expect(html).toContain('<a href="https://a.example" target="_blank" rel="noopener noreferrer">')
    expect(html).toContain('href="https://b.example"')
  })

  test('data: addresses serve images of the listed types only, never links', () => {
    expect(render('![x](data:image/png;base64,AAAA)')).toContain('src="data:image/png;base64,AAAA"')
    expect(render('![x](data:image/svg+xml;base64,AAAA)')).toContain('src="data:image/svg+xml')
    expect(render('![x](data:text/html;base64,AAAA)')).not.toContain('src="data:')
    expect(render('[x](data:image/png;base64,AAAA)')).not.toContain('href="data:')
    expect(render('[x](javascript:alert(1))')).not.toContain('href="javascript')
  })

  // Question texts may come from any imported file: links lead to the web or to mail only.
  test.each([
    ['[a](https://a.example)', true],
    ['[a](mailto:x@a.example)', true],
    ['[a](ftp://a.example/f)', false],
    ['[a](/j/123456)', false],
    ['[a](tel:+4912345)', false],
  ])('link %s stays a link: %s', (src, kept) => {
    const html = renderInline(src)
    expect(html.includes('<a ')).toBe(kept)
    if (!kept) expect(html).toBe('a')
  })

  test.each([
    ['![a](media/0123456789abcdef.png klein)', 'hw-img-sm', false],
    ['![a](media/0123456789abcdef.png „sehr groß“)', 'hw-img-xl', false],
    ['![a](media/0123456789abcdef.png "Extra  Large")', 'hw-img-xl', false],
    ['![a](media/0123456789abcdef.png "Ein Titel")', 'hw-img-lg', true],
    ['![a](media/0123456789abcdef.png)', 'hw-img-lg', false],
  ])('image size words: %s', (src, cls, titled) => {
    const html = render(src)
    expect(html).toContain(`class="${cls}"`)
    expect(html.includes('title=')).toBe(titled)
    expect(html).toContain('src="/media/0123456789abcdef.png"')
  })

  test('alternative texts are plain text', () => {
    expect(render('![**a** <b>](media/0123456789abcdef.png)')).toContain('alt="a &lt;b&gt;"')
  })

  test('inline rendering drops the paragraph', () => {
    expect(renderInline('**x**')).toBe('<strong>x</strong>')
  })
})

describe('formulas', () => {
  test.each([
    ['a $x$ b', ['x']],
    ['Preis 5$ und 7$', []],
    ['$a$ und $b$', ['a', 'b']],
    ['kein $ x$ hier', []],
    ['$x$5', []],
    ['\\$x$', []],
    ['`$x$` und $y$', ['y']],
    ['```\n$x$\n```', []],
    ['$a\n\nb$', []],
    ['$$x^2$$', ['x^2']],
  ])('%j', (src, tex) => {
    expect(maskFormulas(src).formeln.map((f) => f.tex)).toEqual(tex)
  })

  test('a text needs the typesetter when it holds two dollar signs', () => {
    expect(needsTex('a $ b\n c $')).toBe(true)
    expect(needsTex('5 $')).toBe(false)
  })
})

describe('cloze gap markers', () => {
  const seen = (src: string) => {
    const got: Array<[number, number, string[] | null]> = []
    const html = renderGaps(src, ({ n, width, choices }) => {
      got.push([n, width, choices])
      return `<i data-g="${n}"></i>`
    })
    return { got, html }
  }

  // The markers are read before the Markdown: choices with emphasis characters keep
  // their form and no marker breaks apart.
  test.each([
    ['Wähle ⟦g1:4:c:*a*,b⟧ oder ⟦g2:3:c:*c*,d⟧', [[1, 4, ['*a*', 'b']], [2, 3, ['*c*', 'd']]]],
    ['_x ⟦g1:3:c:a_b,c_d⟧ y_', [[1, 3, ['a_b', 'c_d']]]],
    ['**⟦g1:5⟧** und ⟦g2:3:c:Linz%20Stadt,%E0%A4%A⟧', [[1, 5, null], [2, 3, ['Linz Stadt', '%E0%A4%A']]]],
    ['ohne Lücke', []],
  ])('%s', (src, want) => {
    const { got, html } = seen(src)
    expect(got).toEqual(want)
    expect(html).not.toContain('⟦')
    expect(html).not.toContain('@@HWGAP')
  })

  test('a marker keeps its place in emphasis and beside formulas', async () => {
    await loadTex()
    const { html } = seen('**Lücke ⟦g1:3⟧** bei $x^2$')
    expect(html).toContain('<strong>Lücke <i data-g="1"></i></strong>')
    expect(html).toContain('class="katex"')
  })
})

describe('media cache', () => {
  test('the 41st image evicts the first unless it is pinned', () => {
    const name = (i: number) => `media/${String(i).padStart(16, '0')}.png`
    const c = new MediaCache()
    for (let i = 0; i < 41; i++) c.put(name(i), 'blob:' + i)
    expect(c.address(name(0))).toBe('/' + name(0))
    expect(c.address(name(40))).toBe('blob:40')
    const p = new MediaCache()
    p.put(name(0), 'blob:0')
    p.pin(name(0))
    for (let i = 1; i < 41; i++) p.put(name(i), 'blob:' + i)
    expect(p.address(name(0))).toBe('blob:0')
  })

  test('an image on its way shows the placeholder; other addresses give no image', () => {
    const c = new MediaCache()
    c.loading.add('media/0123456789abcdef.png')
    expect(c.address('media/0123456789abcdef.png')).toMatch(/^data:image\/gif;base64,.*#media\/0123456789abcdef\.png$/)
    expect(c.address('https://x.example/a.png')).toBeNull()
  })
})
