// A participant without a name of their own is numbered by the process in the language it had
// when they joined ("Teilnehmer 7" / "Participant 7"); a view shows that number in its own
// language, so that no line mixes the two. Any other name stays as written.
const NUMBERED = /^(?:Teilnehmer|Participant) ([1-9]\d*)$/

export function guestLabel(label: string | null | undefined, word: string): string {
  const text = label ?? ''
  const m = NUMBERED.exec(text)
  return m ? `${word} ${m[1]}` : text
}
