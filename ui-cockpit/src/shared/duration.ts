// Durations as the cockpit shows and reads them: planned times, timers, elapsed times.

const NONE = '–:––'
const pad2 = (n: number) => String(n).padStart(2, '0')

export function formatDuration(seconds: number | null | undefined, opts: { withUnit?: boolean } = {}): string {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds) || seconds < 1) return NONE
  const s = Math.round(seconds)
  const h = Math.floor(s / 3600)
  const m = Math.floor((s % 3600) / 60)
  const sec = s % 60
  if (!opts.withUnit) return h > 0 ? `${h}:${pad2(m)} h` : `${Math.floor(s / 60)}:${pad2(sec)}`
  if (s < 60) return `${s}s`
  if (h === 0) return sec ? `${m}m ${sec}s` : `${m}m`
  return m ? `${h}h ${m}m` : `${h}h`
}

const HOURS = '(?:h|std|stunde|stunden)'
const MINUTES = '(?:m|min|minute|minuten)'
const SECONDS = '(?:s|sek|sec|sekunde|sekunden)'
const HM = new RegExp(`^(\\d+):([0-5]?\\d)\\s*${HOURS}$`)
const MS = /^(\d+):([0-5]?\d)$/
const WITH_UNIT = new RegExp(`^(\\d+(?:\\.\\d+)?)\\s*(${HOURS}|${MINUTES}|${SECONDS})$`)
const BARE = /^\d+(?:\.\d+)?$/

// Halves up; the small lift keeps 1.005 × 60 and the like from landing just below a half.
const round = (x: number) => Math.floor(x + 0.5 + 1e-9)

// Seconds from what the lecturer typed ("2:30", "1:30 h", "90s", "1,5h", "15" = minutes),
// or null when the text is none of these.
export function parseDuration(text: string | null | undefined): number | null {
  const t = (text ?? '').trim().toLowerCase().replace(',', '.')
  if (t === '') return null
  let m = HM.exec(t)
  if (m) return (Number(m[1]) * 60 + Number(m[2])) * 60
  m = MS.exec(t)
  if (m) return Number(m[1]) * 60 + Number(m[2])
  m = WITH_UNIT.exec(t)
  if (m) {
    const n = Number(m[1])
    const unit = m[2]
    if (new RegExp(`^${SECONDS}$`).test(unit)) return round(n)
    if (new RegExp(`^${HOURS}$`).test(unit)) return round(n * 3600)
    return round(n * 60)
  }
  if (BARE.test(t)) return round(Number(t) * 60)
  return null
}

// A running clock: m:ss, from an hour on h:mm:ss.
export function formatClock(seconds: number | null | undefined): string {
  const s = seconds && Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0
  const h = Math.floor(s / 3600)
  const m = Math.floor((s % 3600) / 60)
  return h > 0 ? `${h}:${pad2(m)}:${pad2(s % 60)}` : `${m}:${pad2(s % 60)}`
}
