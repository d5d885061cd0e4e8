// Copying questions, moving them to another topic, archiving and deleting them.
import { ref } from 'vue'
import type { QuestionRow } from '@hallwerk/bridge'
import { contentLangCodes } from '../../shared/useContentLang'
import { fehler, gut, parseJson, uiLang } from './util'
import { questionArchive, questionCreate, questionDelete, questionGet, questionHinweiseOkSet, questionUpdate, questionUsage } from '@hallwerk/client/questions'
import type { PoolState, Row } from './usePoolState'
import type { PoolLoading } from './usePoolLoading'

export function usePoolChanges(st: PoolState, ld: PoolLoading) {
  const { t, locale, confirmDeleteOrArchive, selectedTopic, selectedQuestion, rows, current, marked } = st
  const { reload, reloadAll } = ld

  const pickerOpen = ref(false)
  const picker = ref<{ mode: 'copy' | 'move'; ids: number[]; title: string }>({ mode: 'copy', ids: [], title: '' })

  // A stored question as the input of a write, on the topic given.
  const inputOf = (q: QuestionRow, topicId: number | null) => ({
    topic_id: topicId,
    qtype: q.qtype,
    title: q.title,
    body_md: q.body_md ?? '',
    options_json: q.options_json ?? '{}',
    solution_md: q.solution_md ?? '',
    difficulty: q.difficulty,
    tags: q.tags,
    source: q.source,
    time_budget_s: q.time_budget_s,
    scenario_id: q.scenario_id,
    i18n_json: q.i18n_json ?? '{}',
  })
  const withoutSource = ({ source: _source, ...rest }: ReturnType<typeof inputOf>) => rest

  // The copy's variants: "(Kopie)" / "(copy)" after each language's title, in that language's
  // own words.
  function copyRecord(q: QuestionRow, topicId: number | null) {
    const i18n = parseJson<Record<string, any>>(q.i18n_json, {})
    const fallbackLang = uiLang()
    const named = (title: string, lang: string) => t('pool.copyName', { title }, { locale: lang === 'de' || lang === 'en' ? lang : fallbackLang } as never)
    for (const [lang, v] of Object.entries(i18n)) if (v && typeof v.title === 'string' && v.title.trim()) v.title = named(v.title, lang)
    const first = contentLangCodes().find((l) => typeof i18n[l]?.title === 'string' && i18n[l].title.trim())
    const title = first ? i18n[first].title : t('pool.copyName', { title: q.title })
    return {
      // A copy does not take over where the question came from.
      input: { ...withoutSource(inputOf(q, topicId ?? q.topic_id)), title, i18n_json: JSON.stringify(i18n) },
      note: q.note,
    }
  }
  async function copyOne(id: number, topicId: number | null, select: boolean) {
    const q = await questionGet({ id })
    const rec = copyRecord(q, topicId)
    const newId = await questionCreate(rec)
    const ok = parseJson<string[]>(q.hinweise_ok, [])
    if (ok.length) await questionHinweiseOkSet({ id: newId, arten: ok })
    if (select && (topicId ?? q.topic_id) === selectedTopic.value) selectedQuestion.value = newId
    return q
  }
  async function copySame(r: Row) {
    try {
      const q = await copyOne(r.id, null, true)
      gut(t('pool.copied', { title: q.title }))
      await reload()
    } catch (e) {
      fehler(e)
    }
  }
  function openPicker(mode: 'copy' | 'move', ids: number[]) {
    const one = rows.value.find((r) => r.id === ids[0])
    picker.value = {
      mode,
      ids,
      title:
        ids.length === 1
          ? t(mode === 'copy' ? 'pool.copyTitle' : 'pool.moveTitle', { title: one?.title ?? '' })
          : t(mode === 'copy' ? 'pool.copySelTitle' : 'pool.moveSelTitle', { n: ids.length }),
    }
    pickerOpen.value = true
  }
  async function picked(topicId: number | null) {
    const { mode, ids } = picker.value
    try {
      if (mode === 'copy' && ids.length === 1) {
        const q = await copyOne(ids[0], topicId, true)
        gut(t('pool.copied', { title: q.title }))
      } else {
        let last = ''
        for (const id of ids) {
          if (mode === 'copy') await copyOne(id, topicId, false)
          else {
            const q = await questionGet({ id })
            last = q.title
            await questionUpdate({
              id,
              input: inputOf(q, topicId),
            })
          }
        }
        if (mode === 'copy') gut(t('pool.copiedSelMsg', { n: ids.length }, ids.length))
        else {
          gut(ids.length === 1 ? t('pool.moved', { title: last }) : t('pool.movedSelMsg', { n: ids.length }))
          marked.value = []
        }
      }
      await reloadAll()
    } catch (e) {
      fehler(e)
      pickerOpen.value = true
    }
  }

  async function remove(r: Row) {
    let u
    try {
      u = await questionUsage({ id: r.id })
    } catch (e) {
      return fehler(e)
    }
    const usage = [u.sessions ? t('pool.usedInSessions', { n: u.sessions }, u.sessions) : '', u.playlists ? t('pool.usedInPlaylists', { n: u.playlists }, u.playlists) : '']
      .filter(Boolean)
      .join(', ')
    confirmDeleteOrArchive({
      title: t('pool.deleteTitle'),
      name: r.title,
      usage,
      sessionList: u.session_list,
      playlistNames: u.playlist_names,
      deleteMsg: t('pool.deleteMsg', { title: r.title }),
      onArchive: async () => {
        try {
          await questionArchive({ id: r.id, archived: true })
          gut(t('pool.archived', { title: r.title }))
          await reloadAll()
        } catch (e) {
          fehler(e)
        }
      },
      onDelete: async () => {
        try {
          await questionDelete({ id: r.id })
          if (selectedQuestion.value === r.id) {
            selectedQuestion.value = null
            current.value = null
          }
          gut(t('pool.deleted', { title: r.title }))
          await reloadAll()
        } catch (e) {
          // Perhaps deleted in another window already: the list shows what is stored.
          fehler(e)
          await reloadAll()
        }
      },
    })
  }
  async function toggleArchive(r: Row) {
    try {
      await questionArchive({ id: r.id, archived: !r.archived })
      await reloadAll()
    } catch (e) {
      fehler(e)
    }
  }

  return { pickerOpen, picker, copyRecord, copyOne, copySame, openPicker, picked, remove, toggleArchive }
}
export type PoolChanges = ReturnType<typeof usePoolChanges>
