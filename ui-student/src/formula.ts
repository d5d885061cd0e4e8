// Formula terms as typed on a phone: the shared reader (it follows the session's
// grammar) gives the typeset preview and the reveal.
import { FormulaError, formulaToTeX, parseFormula } from '@hallwerk/ui-common/formula'

// Spellings of one term that the reveal counts as the participant's own.
export function normalise(text: string): string {
  return text
    .replace(/\s+/gu, '')
    .replace(/,/g, '.')
    .replace(/[·×⋅]/g, '*')
    .replace(/[−–]/g, '-')
    .replace(/[÷:]/g, '/')
    .replace(/\*\*/g, '^')
}

export function termTex(text: string, vars: string[] = []): string | null {
  try {
    return formulaToTeX(parseFormula(text, vars))
  } catch (e) {
    if (e instanceof FormulaError) return null
    throw e
  }
}
