import { describe, expect, it } from 'vitest'
import { kapitelListe, suchen } from './suche'

const MD = `# Handbuch

## 1 Überblick

Einführung mit **fett** und [Link](https://x).

### 1.1 Wo die Daten liegen

Die Datenbank liegt auf diesem Rechner; das Relay reicht Inhalte verschlüsselt weiter.

## 2 Erste Schritte

| Taste | Wirkung |
|---|---|
| Leertaste | der nächste Schritt |
`

describe('the manual search', () => {
  it('reads the chapters as plain text under their numbers', () => {
    expect(kapitelListe(MD).map((k) => [k.nr, k.level, k.title, k.text])).toEqual([
      ['1', 2, 'Überblick', 'Einführung mit fett und Link.'],
      ['1.1', 3, 'Wo die Daten liegen', 'Die Datenbank liegt auf diesem Rechner; das Relay reicht Inhalte verschlüsselt weiter.'],
      ['2', 2, 'Erste Schritte', 'Taste Wirkung Leertaste der nächste Schritt'],
    ])
  })

  it.each([
    ['verschlusselt', ['1.1']],
    ['RELAY datenbank', ['1.1']],
    ['relay fett', []],
    ['überblick', ['1']],
    ['schritt', ['2']],
    ['   ', []],
  ])('finds %j in the chapters %j', (query, nrs) => {
    expect(suchen(kapitelListe(MD), query).map((h) => h.nr)).toEqual(nrs)
  })

  it('cuts a snippet around the first word', () => {
    const [hit] = suchen(kapitelListe(MD), 'verschlüsselt', 10)
    expect(hit.snippet).toBe('… t Inhalte verschlüsselt weiter.')
    expect(suchen(kapitelListe(MD), 'Datenbank', 10)[0].snippet).toBe('Die Datenbank liegt auf …')
  })
})
