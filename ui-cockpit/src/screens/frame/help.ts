// The sections of the quick guide and of its second list, with their manual chapters.
export interface Schritt {
  key: string
  icon: string
  route: string
}
export interface Abschnitt {
  key: string
  kapitel: string
  titel: string
  intro?: string
  schritte?: Schritt[]
  syntax?: 'markdown' | 'latex'
}

export const KURZANLEITUNG: readonly Abschnitt[] = [
  { key: 'start', kapitel: '2.1', titel: 'qhelp.startTitle' },
  {
    key: 'vorbereiten',
    kapitel: '2.5',
    titel: 'qhelp.vorbereitenTitle',
    intro: 'onboarding.intro',
    schritte: [
      { key: 'pool', icon: 'topic', route: '/cockpit/pool' },
      { key: 'connection', icon: 'wifi_tethering', route: '/cockpit/connection' },
      { key: 'session', icon: 'play_circle', route: '/cockpit/playlists' },
      { key: 'archive', icon: 'history', route: '/cockpit/archive' },
    ],
  },
]

const weitere = (key: string, kapitel: string): Abschnitt => ({ key, kapitel, titel: `qhelp.${key}Title` })
export const WEITERE: readonly Abschnitt[] = [
  { key: 'courses', kapitel: '4', titel: 'qhelp.coursesTitle', schritte: [{ key: 'courses', icon: 'groups', route: '/cockpit/courses' }] },
  weitere('peer', '12.1'),
  weitere('block', '6.10'),
  weitere('session', '6.4'),
  weitere('groups', '6.11'),
  weitere('forms', '6.12'),
  weitere('formA', '6.13'),
  weitere('formB', '6.13'),
  weitere('stations', '6.14'),
  weitere('rotate', '6.14'),
  weitere('tips', '14'),
  { key: 'markdown', kapitel: '3.5', titel: 'qeditor.helpMarkdownTitle', syntax: 'markdown' },
  { key: 'latex', kapitel: '3.6', titel: 'qeditor.helpLatexTitle', syntax: 'latex' },
]

// The list a topic belongs to: the quick guide for its two sections, the other list otherwise.
export const listeVon = (topic: string): readonly Abschnitt[] => (topic === 'start' || topic === 'vorbereiten' ? KURZANLEITUNG : WEITERE)

export const MARKDOWN_BEISPIELE = ['mdBold', 'mdItalic', 'mdCode', 'mdList', 'mdNumbered', 'mdQuote', 'mdLink', 'mdBreak'] as const
export const LATEX_BEISPIELE: readonly string[] = [
  '$E = mc^2$',
  '$$\\frac{a}{b}$$',
  '$x^2 + x_{1}$',
  '$\\sqrt{2} \\quad \\sqrt[3]{x}$',
  '$\\sum_{k=1}^{n} k$',
  '$\\int_0^1 x\\,dx$',
  '$\\alpha,\\ \\beta,\\ \\omega,\\ \\Omega$',
  '$a \\cdot b,\\ a \\pm b,\\ a \\le b,\\ a \\ne b$',
  '$12\\ \\mathrm{V}$',
  '$\\vec{F} = m\\,\\vec{a}$',
  '$$\\begin{pmatrix} a & b \\\\ c & d \\end{pmatrix}$$',
  '$$\\left(\\frac{\\partial U}{\\partial t}\\right)$$',
]
