// Addresses that lecturers put on information slides become links only for the web
// and for mail; anything else (javascript:, data:, file:) is shown as plain text.
export function safeLink(url: unknown): string | null {
  if (typeof url !== 'string') return null
  const u = url.trim()
  return /^(https?:|mailto:)/i.test(u) ? u : null
}
