// The pool page's first commands, begun as soon as its route is entered: the process then
// answers while the previous page is taken down and the pool page is set up, instead of
// after. Only the page's own first calls, made before it has mounted, take these answers,
// and only for exactly the arguments they would send; every later call asks afresh.
// The last answer of each is kept too: a page opened again draws the lists it showed last in
// its first frame, and its first calls bring them up to date.
import type { CommandArgs, CommandResult, TopicNode } from '@hallwerk/bridge'
import { afterFrame } from './resting'
import { questionSearch } from '@hallwerk/client/questions'
import { scenarioList } from '@hallwerk/client/scenarios'
import { topicsTree } from '@hallwerk/client/topics'
import { usePref } from '../../prefs/usePrefs'
import { usePoolAnsicht } from './state'

export type Scope = 'topic' | 'subtree' | 'all'

// The search filter the page sends: one place, so that the early call and the page agree.
export function searchFilter(query: string, topicId: number | null, scope: Scope, scenarioGiven: boolean, qtype: string | null, includeArchived: boolean) {
  return {
    query: query.trim(),
    topic_id: scope === 'all' ? null : topicId,
    topic_recursive: scope === 'subtree' || scenarioGiven,
    qtype,
    include_archived: includeArchived,
  }
}

const EARLY = { question_search: questionSearch, scenario_list: scenarioList, topics_tree: topicsTree }
type Early = keyof typeof EARLY

const early = new Map<string, Promise<unknown>>()
let ends: ReturnType<typeof setTimeout> | undefined
const keyOf = (name: Early, args: unknown) => name + ' ' + JSON.stringify(args)

const kept = new Map<Early, { key: string; value: unknown }>()

export function keepAnswer<K extends Early>(name: K, args: CommandArgs<K>, value: CommandResult<K>): void {
  kept.set(name, { key: keyOf(name, args), value })
}

// The answer kept last for this command, if it was for exactly these arguments.
export function keptAnswer<K extends Early>(name: K, args: CommandArgs<K>): CommandResult<K> | undefined {
  const k = kept.get(name)
  return k && k.key === keyOf(name, args) ? (k.value as CommandResult<K>) : undefined
}

// True while the layout keeps the page (mounted, shown or hidden).
let pageKept = false
export function poolPageKept(on: boolean): void {
  pageKept = on
}

function begin<K extends Early>(name: K, args: CommandArgs<K>, after?: Promise<void>) {
  // The table's own function of the command, which takes exactly its arguments.
  const call = EARLY[name] as (a: CommandArgs<K>) => Promise<CommandResult<K>>
  const p = after ? after.then(() => call(args)) : call(args)
  // A failure is reported by the page that takes the answer; unclaimed, it stays quiet.
  p.then((v) => v && keepAnswer(name, args, v), () => undefined)
  early.set(keyOf(name, args), p)
}

// The answer begun early for this call, if any: the one `begin` stored under the same
// name and arguments, so of that command's result type.
export function earlyAnswer<K extends Early>(name: K, args: CommandArgs<K>): Promise<CommandResult<K>> | undefined {
  return early.get(keyOf(name, args)) as Promise<CommandResult<K>> | undefined
}

// Called by the page once mounted (and by a timer if it never is): its later calls ask afresh.
export function endEarly(): void {
  clearTimeout(ends)
  early.clear()
}

// The calls the page makes when it opens with no search, type or scenario filter.
export function startPool(): void {
  endEarly()
  const topic = usePref<'pool.selectedTopic', number | null>('pool.selectedTopic').value
  const experte = usePref('ui.experte').value
  const scope: Scope = topic === null ? 'all' : experte ? usePref<'pool.scope', Scope>('pool.scope').value : 'topic'
  const ansicht = usePoolAnsicht()
  // Opened again, the kept page draws its first frame with the lists it showed last: asked once
  // that frame is drawn, the process does not answer on the processors the frame needs.
  const after = pageKept ? afterFrame() : undefined
  if (topic !== null) begin('scenario_list', { topicId: topic, includeArchived: ansicht.showArchivedScenarios }, after)
  begin('question_search', { filter: searchFilter('', topic, scope, false, null, ansicht.showArchived) }, after)
  begin('topics_tree', {}, after)
  ends = setTimeout(endEarly, 2000)
}

export const earlyTree = (): Promise<TopicNode[]> | undefined => earlyAnswer('topics_tree', {})
