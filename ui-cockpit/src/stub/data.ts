// The stub's fictional teaching data: a faculty of engineering with three courses, a small
// topic tree, questions and scenarios. Shapes follow the process's answers, so pages render
// as they would with it.
import type { CommandArgs, CommandName, CommandResult, CourseRow, ScenarioRow as BridgeScenario, TopicNode } from '@hallwerk/bridge'
import { teachingData } from './teaching'
import { datenordnerData } from './datenordner'

export type ScenarioRow = BridgeScenario
export type Canned = unknown | ((args: never) => unknown)
type Table = { [K in CommandName]?: CommandResult<K> | ((args: CommandArgs<K>) => CommandResult<K>) } & Record<string, Canned>

const T0 = '2026-10-14 08:15:00'

export function cannedScenarios(): ScenarioRow[] {
  return [
    { id: 1, topic_id: 11, title: 'Brückenlager im Winter', body_md: 'Ein Stahlträger von 40 m Länge …', archived: false, sort_order: 1, created_at: T0, updated_at: null, i18n_json: '{}', has_en: false, question_count: 2, playlist_count: 1 },
    { id: 2, topic_id: 21, title: 'Pumpstation am Kanal', body_md: 'Eine Kreiselpumpe fördert …', archived: false, sort_order: 1, created_at: T0, updated_at: null, i18n_json: '{}', has_en: false, question_count: 1, playlist_count: 0 },
  ]
}

const courses = (): CourseRow[] => [
  { id: 1, name: 'Technische Mechanik I', semester: 'WiSe 2026/27', description: 'Statik und Festigkeitslehre', created_at: T0, updated_at: null, purge_after: null, is_sample: false, participant_count: 48, archived: false, i18n_json: '{}' },
  { id: 2, name: 'Strömungslehre', semester: 'WiSe 2026/27', description: '', created_at: T0, updated_at: null, purge_after: null, is_sample: false, participant_count: 31, archived: false, i18n_json: '{}' },
  { id: 3, name: 'Werkstoffkunde', semester: 'SoSe 2026', description: '', created_at: T0, updated_at: null, purge_after: null, is_sample: false, participant_count: 22, archived: false, i18n_json: '{}' },
]

const topic = (id: number, parent: number | null, name: string, order: number, count: number): TopicNode => ({
  id, parent_id: parent, name, sort_order: order, question_count: count, time_sum_s: count ? count * 90 : null, untimed_count: 0,
  archived: false, is_sample: false, created_at: T0, updated_at: null, i18n_json: '{}', scenarios: [], note: '',
})

export function cannedData(scenarios: ScenarioRow[], opts: { relay: string | null }): Table {
  const courseRows = courses()
  const topics = [topic(1, null, 'Mechanik', 1, 0), topic(11, 1, 'Statik', 1, 3), topic(12, 1, 'Festigkeit', 2, 1), topic(2, null, 'Strömung', 2, 0), topic(21, 2, 'Pumpen', 1, 2)]
  const table: Table = {
    app_version: '1.0.0',
    umgebung_vorgaben: { relay_url: opts.relay, update_feed: true },
    update_check: null,
    qr_svg_for: '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="10" height="10"/></svg>',
    course_list: () => courseRows,
    topics_tree: topics,
    scenario_list: (a) => scenarios.filter((s) => s.topic_id === a.topicId && (a.includeArchived || !s.archived)),
    samples_sets: [],
    session_current: {
      session_id: 7, code: '482913', join_url: 'http://192.168.1.20:8765/j/482913', join_mode: 'open', course_id: null,
      playlist_id: null, beamer_only: false, pause_talk: false, paused: false, probe: false, qr_svg: '',
      question_lang: 'de', relay: false, relay_connected: false, saal_qr_svg: null, saal_url: null,
    },
    ...teachingData(courseRows, topics, scenarios),
    ...datenordnerData(),
  }
  return table
}
