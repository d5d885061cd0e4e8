// Join errors: which stop the page, and the texts shown while not joined.
import type { Key } from './i18n'

export const FATAL = new Set([
  'client_id_reserved', 'name_taken', 'name_required', 'verify_failed', 'verify_locked', 'join_closed',
  'removed', 'code_unknown', 'wrong_code', 'version', 'bad_hello', 'room_taken',
])
export const CLEARS_IDENTITY = new Set(['name_taken', 'name_required', 'verify_failed', 'verify_locked'])

const TEXTS: Record<string, Key> = {
  name_taken: 'errNameTaken',
  name_required: 'errNameRequired',
  verify_failed: 'errVerifyFailed',
  takeover_wait: 'errTakeoverWait',
  code_unknown: 'errCodeUnknown',
  join_closed: 'errJoinClosed',
  removed: 'errRemoved',
  full: 'errFull',
  room_full: 'errFull',
  version: 'errVersion',
  wrong_code: 'errWrongCode',
  no_host: 'errNoHost',
  room_taken: 'errRoomTaken',
  bad_hello: 'errBadHello',
  key: 'errKey',
}

export interface ErrorRecord {
  code: string
  message: string
}

// The text of a join error in the display language, through `t`.
export function joinErrorText(e: ErrorRecord, t: (k: Key, ...a: unknown[]) => string): string {
  if (e.code === 'verify_locked') {
    const m = /\d+/.exec(e.message ?? '')
    return t('errVerifyLocked', m ? Number(m[0]) : 60)
  }
  const key = TEXTS[e.code]
  return key ? t(key) : e.message
}
