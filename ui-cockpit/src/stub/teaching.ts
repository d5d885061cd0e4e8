// The rest of the stub's teaching data: questions of several types, three playlists with
// sections and a question block, archived sessions with results, samples and the hall
// network. Records have the shapes the process answers (the generated contract), and the
// commands that change something change these records, so a page sees its own changes.
import type {
  ArchiveQuestionRow,
  ArchiveSessionRow,
  CommandArgs,
  CommandResult,
  CourseRow,
  PlaylistItem,
  PlaylistNode,
  PlaylistRoot,
  QuestionRow,
  ReviewData,
  SampleCounts,
  ScenarioRow,
  TopicNode,
} from '@hallwerk/bridge'

const T0 = '2026-10-14 08:15:00'
const T1 = '2026-10-21 08:15:00'

type Q = Pick<QuestionRow, 'id' | 'topic_id' | 'qtype' | 'title' | 'body_md' | 'options_json' | 'solution_md'> & Partial<QuestionRow>

const q = (r: Q): QuestionRow => ({
  difficulty: 2, tags: '', created_at: T0, updated_at: T0, archived: false, source: null, time_budget_s: 90,
  scenario_id: null, scenario_title: null, has_en: false, titles_json: '{}', scenario_titles_json: '{}', sort_order: r.id,
  note: '', i18n_json: '{}', hinweise_ok: '[]', ...r,
})

export function cannedQuestions(): QuestionRow[] {
  return [
    q({ id: 1, topic_id: 11, qtype: 'mc_single', title: 'Auflagerkraft am Träger', scenario_id: 1, scenario_title: 'Brückenlager im Winter',
        body_md: 'Wie groß ist die Auflagerkraft $A$?', options_json: '{"choices":[{"id":"a","text_md":"10 kN","correct":true},{"id":"b","text_md":"20 kN","correct":false}]}', solution_md: '$A = F/2$' }),
    q({ id: 2, topic_id: 11, qtype: 'mc_multi', title: 'Lagerarten', body_md: 'Welche Lager übertragen ein Moment?',
        options_json: '{"choices":[{"id":"a","text_md":"Einspannung","correct":true},{"id":"b","text_md":"Loslager","correct":false},{"id":"c","text_md":"Festlager","correct":false}]}', solution_md: '' }),
    q({ id: 3, topic_id: 11, qtype: 'numeric', title: 'Biegemoment', body_md: 'Maximales Biegemoment in kNm?', options_json: '{"answer":25,"tolerance":0.5,"unit":"kNm"}', solution_md: '$M = Fl/4$' }),
    q({ id: 4, topic_id: 12, qtype: 'wordcloud', title: 'Werkstoffe', body_md: 'Welche Werkstoffe fallen Ihnen ein?', options_json: '{"max_words":3}', solution_md: '' }),
    q({ id: 5, topic_id: 21, qtype: 'cloze', title: 'Pumpenkennlinie', scenario_id: 2, scenario_title: 'Pumpstation am Kanal',
        body_md: 'Die Förderhöhe {{sinkt~steigt}} mit dem Volumenstrom.', options_json: '{}', solution_md: '' }),
    q({ id: 6, topic_id: 21, qtype: 'order', title: 'Inbetriebnahme', body_md: 'Bringen Sie die Schritte in die richtige Reihenfolge.',
        options_json: '{"items":[{"id":"a","text_md":"Entlüften"},{"id":"b","text_md":"Schieber öffnen"},{"id":"c","text_md":"Motor starten"}]}', solution_md: '' }),
  ]
}

// The topic and all topics below it.
function topicAndBelow(tree: TopicNode[], id: number): Set<number> {
  const out = new Set([id])
  for (let grew = true; grew; ) {
    grew = false
    for (const t of tree)
      if (t.parent_id !== null && out.has(t.parent_id) && !out.has(t.id)) {
        out.add(t.id)
        grew = true
      }
  }
  return out
}

const node = (id: number, parent: number | null, kind: string, name: string, order: number, extra: Partial<PlaylistNode> = {}): PlaylistNode => ({
  id, parent_id: parent, kind, name, topic_id: null, preamble_md: null, scenario_id: null, scenario_title: null, scenario_md: null,
  i18n_json: '{}', scenario_i18n: '{}', has_en: false, skipped: false, pool_n: 0, sort_order: order, note: '', next_node_id: null,
  next_item_id: null, ...extra,
})

const item = (id: number, playlist: number, question: QuestionRow | undefined, order: number, extra: Partial<PlaylistItem> = {}): PlaylistItem => ({
  id, playlist_id: playlist, question_id: question?.id ?? 0, title: question?.title ?? '', titles_json: '{}', qtype: question?.qtype ?? 'mc_single',
  sort_order: order, peer_instruction: false, priority: 0, archived: false, time_budget_s: question?.time_budget_s ?? null, note: '',
  scenario_id: question?.scenario_id ?? null, score: null, score_all: null, score_runs: 0, used_time_s: null, used_time_avg_s: null,
  time_runs: 0, ...extra,
})

const root = (id: number, name: string, course: CourseRow | undefined, extra: Partial<PlaylistRoot> = {}): PlaylistRoot => ({
  id, name, semester: course?.semester ?? null, course_id: course?.id ?? null, course_name: course?.name ?? null, topic_id: null,
  topic_name: null, created_at: T0, updated_at: null, total: 0, used: 0, time_s: 0, plan_s: null, is_sample: false, archived: false,
  i18n_json: '{}', topic_i18n_json: null, course_i18n_json: null, ...extra,
})

const archiveQ = (sq: number, question: QuestionRow, order: number, answers: number): ArchiveQuestionRow => ({
  session_question_id: sq, question_id: question.id, title: question.title, body_md: question.body_md ?? '', qtype: question.qtype,
  sort_order: order, round: 1, opened_at: T1, closed_at: T1, revealed_at: T1, answer_count: answers, excluded: false, excluded_answers: 0,
})

type Handler<K extends keyof import('@hallwerk/bridge').Commands> = (args: CommandArgs<K>) => CommandResult<K>
export type TeachingTable = { [K in keyof import('@hallwerk/bridge').Commands]?: CommandResult<K> | Handler<K> }

export function teachingData(courses: CourseRow[], topics: TopicNode[], scenarios: ScenarioRow[]): TeachingTable {
  const questions = cannedQuestions()
  const byId = (id: number) => questions.find((x) => x.id === id)
  const roots: PlaylistRoot[] = [
    root(1, 'Statik — Vorlesung 3', courses[0], { total: 4, used: 2, time_s: 360 }),
    root(2, 'Pumpen im Betrieb', courses[1], { total: 2 }),
    root(3, 'Wiederholung WiSe 2025/26', courses[0], { archived: true }),
  ]
  const nodes: PlaylistNode[] = [
    node(1, null, 'root', roots[0].name, 1),
    node(10, 1, 'section', 'Einstieg', 1),
    node(11, 1, 'complex', 'Träger unter Last', 2, { preamble_md: 'Ein Träger auf zwei Stützen …', scenario_id: 1, scenario_title: 'Brückenlager im Winter' }),
    node(2, null, 'root', roots[1].name, 1),
    node(20, 2, 'section', 'Kennlinien', 1),
    node(3, null, 'root', roots[2].name, 1),
  ]
  const items: PlaylistItem[] = [
    item(900, 10, byId(2), 1, { score: 0.7, score_runs: 1, used_time_s: 75, time_runs: 1 }),
    item(901, 11, byId(1), 1, { score: 0.55, score_runs: 1, used_time_s: 95, time_runs: 1 }),
    item(902, 11, byId(3), 2),
    item(903, 10, byId(4), 2, { priority: 1 }),
    item(904, 20, byId(5), 1),
    item(905, 20, byId(6), 2),
  ]
  const rootOf = (id: number): number => {
    let n = nodes.find((x) => x.id === id)
    while (n && n.parent_id !== null) n = nodes.find((x) => x.id === n!.parent_id)
    return n?.id ?? id
  }
  const below = (r: number) => nodes.filter((n) => rootOf(n.id) === r)
  const nextItemId = () => Math.max(0, ...items.map((i) => i.id)) + 1
  const nextNodeId = () => Math.max(0, ...nodes.map((n) => n.id)) + 1

  const sessions: ArchiveSessionRow[] = [
    { id: 5, course_id: 1, course_name: courses[0].name, playlist_name: roots[0].name, playlist_i18n_json: '{}', playlist_root_id: 1,
      join_mode: 'anonymous', join_code: '305117', started_at: T1, ended_at: '2026-10-21 09:40:00', suspended_at: null,
      question_count: 2, participant_count: 41, answer_count: 78 },
    { id: 6, course_id: 2, course_name: courses[1].name, playlist_name: roots[1].name, playlist_i18n_json: '{}', playlist_root_id: 2,
      join_mode: 'named', join_code: '771204', started_at: '2026-10-22 10:00:00', ended_at: '2026-10-22 11:30:00', suspended_at: null,
      question_count: 1, participant_count: 27, answer_count: 25 },
  ]
  const archived: Record<number, ArchiveQuestionRow[]> = {
    5: [archiveQ(51, byId(1)!, 1, 40), archiveQ(52, byId(4)!, 2, 38)],
    6: [archiveQ(61, byId(5)!, 1, 25)],
  }
  const charts: Record<number, ReviewData['chart']> = {
    51: { kind: 'choices', choices: ['a', 'b'], counts: [29, 11], correct: ['a'], respondents: 40, count: 40 },
    52: { kind: 'wordcloud', count: 38, terms: [
      { key: 'stahl', text: 'Stahl', count: 21, hidden: false }, { key: 'beton', text: 'Beton', count: 14, hidden: false },
      { key: 'holz', text: 'Holz', count: 9, hidden: false }, { key: 'aluminium', text: 'Aluminium', count: 5, hidden: true }] },
    61: { kind: 'cloze', count: 25, correct_count: 19, gaps: [{ solutions: ['sinkt'], correct_count: 19 }] },
  }
  const review = (sq: number): ReviewData | null => {
    const row = Object.values(archived).flat().find((r) => r.session_question_id === sq)
    const question = row && byId(row.question_id)
    if (!row || !question) return null
    return { sq_id: sq, qtype: question.qtype as ReviewData['qtype'], title: question.title, body_md: question.body_md ?? '', chart: charts[sq] ?? { kind: 'none' },
             i18n: {}, lang: 'de', options: JSON.parse(question.options_json ?? '{}'), round: 1, solution_md: question.solution_md ?? '', solution_sent: true }
  }
  const counts = (set: string | null | undefined): SampleCounts =>
    set === 'fragetypen' ? { courses: 0, participants: 0, sessions: 0, topics: 1, questions: 17, scenarios: 0, playlists: 1 }
    : set === 'einstieg' ? { courses: 1, participants: 12, sessions: 1, topics: 1, questions: 6, scenarios: 1, playlists: 1 }
    : { courses: 2, participants: 60, sessions: 4, topics: 5, questions: 48, scenarios: 3, playlists: 3 }

  return {
    question_get: (a) => byId(a.id) ?? questions[0],
    question_search: ({ filter }) => {
      const within = filter.topic_id == null ? null : filter.topic_recursive ? topicAndBelow(topics, filter.topic_id) : new Set([filter.topic_id])
      const text = (filter.query ?? '').trim().toLowerCase()
      return questions.filter((x) => (!within || (x.topic_id !== null && within.has(x.topic_id))) && (!filter.qtype || x.qtype === filter.qtype) &&
        (filter.include_archived || !x.archived) && (!text || x.title.toLowerCase().includes(text) || (x.body_md ?? '').toLowerCase().includes(text)))
    },
    questions_print_data: (a) => a.questionIds.flatMap((id) => {
      const x = byId(id)
      if (!x) return []
      const s = scenarios.find((sc) => sc.id === x.scenario_id)
      return [{ id, qtype: x.qtype, title: x.title, body_md: x.body_md ?? '', options_json: x.options_json ?? '{}', solution_md: x.solution_md ?? '',
                scenario_title: s?.title ?? null, scenario_body_md: s?.body_md ?? null }]
    }),
    question_preview_data: (a) => {
      const x = byId(a.questionId) ?? questions[0]
      return { preview: true, sq_id: 0, title: x.title, qtype: x.qtype as ReviewData['qtype'], body_md: x.body_md ?? '', options: JSON.parse(x.options_json ?? '{}'),
               chart: { kind: 'none' }, solution_md: x.solution_md ?? '', solution_sent: false, i18n: {} }
    },

    course_create: (a) => {
      const id = Math.max(0, ...courses.map((c) => c.id)) + 1
      courses.push({ id, name: a.name, semester: a.semester, description: a.description, created_at: T1, updated_at: null, purge_after: a.purgeAfter ?? null,
                     is_sample: false, participant_count: 0, archived: false, i18n_json: a.i18nJson ?? '{}' })
      return id
    },
    course_move: (a) => {
      const at = courses.findIndex((c) => c.id === a.id)
      if (at >= 0) courses.splice(Math.max(0, Math.min(courses.length - 1, a.position)), 0, ...courses.splice(at, 1))
      return null
    },
    course_set_archived: (a) => {
      for (const c of courses) if (c.id === a.id) c.archived = a.archived
      return null
    },
    courses_due_for_purge: [],
    participant_list: (a) => Array.from({ length: a.courseId === 1 ? 6 : 3 }, (_, i) => ({
      id: a.courseId * 100 + i + 1, display_name: ['Anna Berger', 'Ben Carstens', 'Chiara Dietz', 'David Engel', 'Eva Fuchs', 'Felix Graf'][i],
      import_ref: null, email: null, note: null, active: true, created_at: T0, updated_at: null, source: 'liste', short_code: null })),

    playlist_roots: () => roots,
    playlist_nodes_all: () => nodes.map((n) => ({ id: n.id, parent_id: n.parent_id, root_id: rootOf(n.id), kind: n.kind, name: n.name, sort_order: n.sort_order, i18n_json: n.i18n_json })),
    playlist_tree: (a) => {
      const ns = below(a.rootId)
      const ids = new Set(ns.map((n) => n.id))
      const its = items.filter((i) => ids.has(i.playlist_id))
      return { nodes: ns, items: its, progress: ns.map((n) => ({ id: n.id, total: its.filter((i) => i.playlist_id === n.id).length, used: 0, runs: 0, time_s: 0 })) }
    },
    playlist_used_items: (a) => (a.rootId === 1 ? [900, 901] : []),
    playlist_print_data: (a) => {
      const ns = below(a.id)
      const ids = new Set(ns.map((n) => n.id))
      return { path: roots.find((r) => r.id === a.id)?.name ?? '', nodes: ns,
               questions: items.filter((i) => ids.has(i.playlist_id)).map((i) => {
                 const x = byId(i.question_id)
                 return { node_id: i.playlist_id, question_id: i.question_id, title: i.title, qtype: i.qtype, body_md: x?.body_md ?? '',
                          options_json: x?.options_json ?? '{}', solution_md: x?.solution_md ?? '', sort_order: i.sort_order }
               }) }
    },
    playlist_create: (a) => {
      if (a.parentId != null) {
        const id = nextNodeId()
        nodes.push(node(id, a.parentId, 'section', a.name, nodes.filter((n) => n.parent_id === a.parentId).length + 1))
        return id
      }
      const id = 90 + roots.length
      roots.push(root(id, a.name, undefined))
      nodes.push(node(id, null, 'root', a.name, 1))
      return id
    },
    playlist_add_questions: (a) => {
      for (const qid of a.questionIds)
        items.push(item(900 + items.length, a.playlistId, { ...(byId(qid) ?? questions[0]), id: qid, title: 'Frage ' + qid }, items.length + 1))
      return null
    },
    playlist_set_archived: (a) => {
      for (const r of roots) if (r.id === a.id) r.archived = a.archived
      return null
    },
    playlist_items_move: (a) => {
      for (const i of items) if (a.itemIds.includes(i.id)) i.playlist_id = a.target
      return null
    },
    playlist_items_copy_to: (a) =>
      items.filter((i) => a.itemIds.includes(i.id)).map((i) => {
        const copy = { ...i, id: nextItemId(), playlist_id: a.target }
        items.push(copy)
        return copy.id
      }),
    playlist_node_move_to: (a) => {
      for (const n of nodes) if (n.id === a.id) n.parent_id = a.target
      return null
    },
    playlist_node_copy_to: (a) => {
      const from = nodes.find((n) => n.id === a.id)
      if (!from) return 0
      const id = nextNodeId()
      const name = a.newName ?? (from.parent_id === a.target ? from.name + ' (Kopie)' : from.name)
      nodes.push({ ...from, id, parent_id: a.target, name })
      return id
    },
    playlist_items_set_priority: (a) => {
      for (const i of items) if (a.ids.includes(i.id)) i.priority = a.priority
      return null
    },
    playlist_include_scenario: (a) => {
      const s = scenarios.find((x) => x.id === a.scenarioId)
      const id = nextNodeId()
      nodes.push(node(id, a.target, 'complex', s?.title ?? '', 99, { scenario_id: a.scenarioId, scenario_title: s?.title ?? null, scenario_md: s?.body_md ?? null }))
      return id
    },

    scenario_create: (a) => {
      const id = Math.max(0, ...scenarios.map((s) => s.id)) + 1
      scenarios.push({ id, topic_id: a.topicId, title: a.title, body_md: a.bodyMd, archived: false, sort_order: scenarios.length + 1, created_at: T1,
                       updated_at: null, i18n_json: a.i18nJson, has_en: false, question_count: 0, playlist_count: 0 })
      return id
    },
    scenario_update: (a) => {
      for (const s of scenarios) if (s.id === a.id) Object.assign(s, { title: a.title, body_md: a.bodyMd, i18n_json: a.i18nJson, updated_at: T1 })
      return null
    },
    scenario_new_version: (a) => {
      const old = scenarios.find((s) => s.id === a.id)
      const id = Math.max(0, ...scenarios.map((s) => s.id)) + 1
      if (!old) return id
      old.archived = true
      scenarios.push({ ...old, id, title: a.title, body_md: a.bodyMd, i18n_json: a.i18nJson, archived: false, created_at: T1,
                       question_count: a.moveRefs ? old.question_count : 0, playlist_count: a.moveRefs ? old.playlist_count : 0 })
      if (a.moveRefs) {
        old.question_count = 0
        old.playlist_count = 0
        for (const x of questions) if (x.scenario_id === a.id) x.scenario_id = id
      }
      return id
    },
    scenario_move: (a) => {
      for (const s of scenarios) if (s.id === a.id) s.topic_id = a.topicId
      return null
    },
    scenario_archive: (a) => {
      for (const s of scenarios) if (s.id === a.id) s.archived = a.archived
      return null
    },
    scenario_delete: (a) => {
      const at = scenarios.findIndex((s) => s.id === a.id)
      if (at >= 0) scenarios.splice(at, 1)
      return null
    },

    samples_status: (a) => counts(a.set),
    samples_restore: (a) => counts(a.set),
    samples_remove: (a) => counts(a.set),
    samples_outdated: [],

    archive_sessions: (a) => sessions.filter((s) => a.courseId == null || s.course_id === a.courseId),
    archive_session_detail: (a) => {
      const s = sessions.find((x) => x.id === a.id) ?? sessions[0]
      return { id: s.id, course_id: s.course_id, course_name: s.course_name, join_mode: s.join_mode, join_code: s.join_code, started_at: s.started_at,
               ended_at: s.ended_at, participant_count: s.participant_count, participant_ids: [101, 102, 103], questions: archived[s.id] ?? [] }
    },
    archive_review_data: (a) => review(a.sessionQuestionId),
    session_review_data: (a) => review(a.sqId),
    uploads_count: (a) => (a.sessionId === 5 ? 3 : 0),
    uploads_overview: [{ session_id: 5, started_at: T1, titel: roots[0].name, kurs: courses[0].name, laufend: false, dateien: 3, bytes: 1_482_113 }],
    stats_mindestgroesse: 5,
    session_suspended_list: [{
      id: 8, started_at: '2026-10-28 08:15:00', suspended_at: '2026-10-28 09:35:00', course_name: courses[0].name, course_id: 1, course_i18n_json: null,
      playlist_id: 1, playlist_root_id: 1, playlist_name: roots[0].name, playlist_i18n_json: null, join_mode: 'anonymous', participant_count: 38,
      question_count: 4, done_count: 2, is_sample: false, pending: [{ playlist_item_id: 902, state: 'offen' }],
    }],
    session_confidence: [{ level: 'sicher', n: 18, p: 0.45 }, { level: 'unsicher', n: 15, p: 0.375 }, { level: 'geraten', n: 7, p: 0.175 }],

    wifi_ssid: { status: 'verbunden', ssid: 'Hoersaal-B', ip: '192.168.1.20' },
    wifi_own_hotspot: null,
    wifi_networks: [{ ssid: 'Hoersaal-B', signal: 78 }, { ssid: 'eduroam', signal: 64 }, { ssid: 'Labor-3', signal: 31 }],
    link_check: 200,
    read_table_file: 'Name;Matrikel\nAnna Berger;100231\nBen Carstens;100232\n',
    csv_preview: (a) => {
      const lines = a.text.split(/\r?\n/).filter((l) => l.trim() !== '')
      const cells = lines.map((l) => l.split(';'))
      return { headers: cells[0] ?? [], rows: cells.slice(1, 11), total: Math.max(0, cells.length - 1) }
    },
  }
}
