// The one primary action of the live page: what Space, the big button and the remote's
// main key do, decided from the session's state and the selection (first matching case).
import type { PlaylistEntry } from '../../live/useLiveSession'
import { cKey, isFirstRound, isPlayed, qKey, revealable, secondRoundOf, type AskAgain, type Row, type SteerMode } from './rows'

export type Runs =
  | 'nothing'
  | 'closeStations'
  | 'closeUnit'
  | 'closeQuestion'
  | 'next'
  | 'startDiscussion'
  | 'reveal'
  | 'askAgain'
  | 'open'

export interface PrimaryAction {
  // Message key and parameters of the label; `space` adds the key hint.
  label: string
  space: boolean
  icon: string
  runs: Runs
  disabled: boolean
  hint: { key: string; params?: Record<string, unknown> } | null
  // The row the action acts on (for its title and for the follow-up selection).
  target: Row | null
  sqId: number | null
  skipReveal?: boolean
  clickOnly?: boolean
}

export interface PrimaryInput {
  playlist: readonly PlaylistEntry[]
  rows: readonly Row[]
  selectedKey: string | null
  ghostSelected: boolean
  stationsOpen: boolean
  openBlock: number | null
  openSq: number | null
  steerMode: SteerMode
  survey: boolean
  next: Row | null
  reveal: PlaylistEntry | null
  askAgain: AskAgain | null
  lastRunning: ReadonlySet<string>
  // The next playlist section waiting outside the session.
  nextSection: { name: string; n: number } | null
}

const nextLabel = (next: Row | null) => (next ? (next.kind === 'c' ? 'lp.act.nextBlock' : 'lp.act.nextQuestion') : 'lp.act.nextEither')

function steerHint(mode: SteerMode) {
  return mode === 'marks' ? { key: 'lp.hint.noMarks' } : mode === 'random' ? { key: 'lp.hint.drawing' } : null
}

export function primaryAction(p: PrimaryInput): PrimaryAction | null {
  const byKey = new Map(p.rows.map((r) => [r.key, r]))
  const base = { space: true, hint: null, target: null, sqId: null, disabled: false }
  if (p.ghostSelected)
    return { ...base, label: 'lp.act.showQuestion', icon: 'play_arrow', runs: 'nothing', disabled: true, hint: { key: 'lp.hint.ghost' } }
  if (p.stationsOpen) return { ...base, label: 'lp.act.closeStations', space: false, icon: 'stop', runs: 'closeStations' }
  if (p.openBlock !== null)
    return { ...base, label: 'lp.act.closeBlock', icon: 'stop', runs: 'closeUnit', target: byKey.get(cKey(p.openBlock)) ?? null }
  if (p.openSq !== null) {
    const first = isFirstRound(p.playlist, p.openSq)
    return {
      ...base,
      label: first ? 'lp.act.closeDiscuss' : 'lp.act.close',
      icon: 'stop',
      runs: 'closeQuestion',
      target: byKey.get(qKey(p.openSq)) ?? null,
      sqId: p.openSq,
    }
  }
  // The selection, or without one the first queued question outside blocks.
  let sel = p.selectedKey ? byKey.get(p.selectedKey) ?? null : null
  if (!sel) sel = p.rows.find((r) => r.kind === 'q' && !r.sub && r.status === 'queued') ?? null
  if (!sel) return null
  const block = sel.complexId !== null ? byKey.get(cKey(sel.complexId)) ?? null : null
  const played = isPlayed(sel.status)
  const nextAction = (hint: PrimaryAction['hint']): PrimaryAction => ({
    ...base,
    label: nextLabel(p.next),
    icon: 'skip_next',
    runs: 'next',
    disabled: !p.next,
    hint,
    target: p.next,
  })
  if (p.steerMode !== 'order' && !played) return nextAction(p.next ? null : steerHint(p.steerMode))
  const blockReveal = block ? block.sqs.find((e) => e.status === 'closed' && revealable(e) && !isFirstRound(p.playlist, e.sq_id)) ?? null : null
  const single = sel.kind === 'q' ? sel.sqs[0] : undefined
  const singleRevealable = !!single && single.status === 'closed' && revealable(single) && !isFirstRound(p.playlist, single.sq_id)
  if (played && p.survey && (blockReveal || singleRevealable)) {
    const a = nextAction({ key: 'lp.hint.survey' })
    return a
  }
  if (played && blockReveal) {
    if (sel.kind === 'c')
      return { ...base, label: 'lp.act.startDiscussion', icon: 'forum', runs: 'startDiscussion', target: byKey.get(qKey(blockReveal.sq_id)) ?? null, sqId: blockReveal.sq_id }
    const t = p.reveal
    return { ...base, label: 'lp.act.reveal', icon: 'visibility', runs: 'reveal', hint: { key: 'lp.hint.discuss' }, target: t ? byKey.get(qKey(t.sq_id)) ?? null : null, sqId: t?.sq_id ?? null, disabled: !t }
  }
  if (singleRevealable && single && !block)
    return { ...base, label: 'lp.act.reveal', icon: 'visibility', runs: 'reveal', target: sel, sqId: single.sq_id, skipReveal: true }
  if (p.askAgain && p.askAgain.row.key === (block?.key ?? sel.key) && !p.lastRunning.has(p.askAgain.row.key))
    return {
      ...base,
      label: 'lp.act.askAgain',
      space: false,
      icon: 'replay',
      runs: 'askAgain',
      hint: { key: p.askAgain.block ? 'lp.hint.againBlock' : 'lp.hint.againQuestion', params: { n: p.askAgain.run } },
      target: p.askAgain.row,
      clickOnly: true,
    }
  if (played) {
    let hint: PrimaryAction['hint'] = null
    if (!p.next) {
      if (p.steerMode !== 'order') hint = steerHint(p.steerMode)
      else if (p.nextSection) hint = { key: 'lp.hint.sectionWaits', params: { name: p.nextSection.name, n: p.nextSection.n } }
      else hint = { key: 'lp.hint.nothingNext' }
    }
    return nextAction(hint)
  }
  if (sel.kind === 'd') return null
  const second = sel.kind === 'q' && single?.round === 2 && p.playlist.some((e) => e.question_id === single.question_id && secondRoundOf(p.playlist, e.sq_id)?.sq_id === single.sq_id)
  return {
    ...base,
    label: sel.kind === 'c' ? 'lp.act.showBlock' : second ? 'lp.act.showRound2' : 'lp.act.showQuestion',
    icon: 'play_arrow',
    runs: 'open',
    target: sel,
    sqId: single?.sq_id ?? null,
  }
}
