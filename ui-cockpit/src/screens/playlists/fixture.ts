// Small playlist trees for the unit tests, written as lines: nodes as [id, parent, kind,
// sort, extra], items as [id, node, sort, extra].
import type { PlaylistItem, PlaylistNode } from '@hallwerk/bridge'
import type { Tree } from './model'

type NodeLine = [number, number | null, string, number, Partial<PlaylistNode>?]
type ItemLine = [number, number, number, Partial<PlaylistItem>?]

export function tree(nodes: NodeLine[], items: ItemLine[]): Tree {
  return {
    nodes: nodes.map(([id, parent_id, kind, sort_order, extra]) => ({
      id, parent_id, kind, sort_order, name: 'N' + id, topic_id: null, preamble_md: null, scenario_id: null, scenario_title: null,
      scenario_md: null, i18n_json: '{}', scenario_i18n: '{}', has_en: false, skipped: false, pool_n: 0, note: '',
      next_node_id: null, next_item_id: null, ...extra,
    })),
    items: items.map(([id, playlist_id, sort_order, extra]) => ({
      id, playlist_id, sort_order, question_id: 100 + id, title: 'Q' + id, titles_json: '{}', qtype: 'mc_single',
      peer_instruction: false, priority: 2, archived: false, time_budget_s: null, note: '', scenario_id: null, score: null,
      score_all: null, score_runs: 0, used_time_s: null, used_time_avg_s: null, time_runs: 0, ...extra,
    })),
    progress: [],
  }
}
