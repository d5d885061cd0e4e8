// Printing the pool's list and questions, and exporting them as a table or an exchange file.
import { Notify } from 'quasar'
import { saveDialog, savedName } from '@hallwerk/ui-common/shell'
import { renderMarkdown } from '@hallwerk/ui-common/renderMarkdown'
import { typeName } from '../../shared/qtypes'
import { todayText } from '../../shared/datetime'
import { listeDrucken, listeExportieren, type ListColumn } from '../../print/useListExport'
import { renderPrintQuestion } from '../../print/useQuestionPrint'
import { buildPrintDoc, escHtml, printHtml } from '../../print/usePrint'
import { fehler, uiLang } from './util'
import { questionsExportTable } from '@hallwerk/client/import'
import { questionsPrintData } from '@hallwerk/client/questions'
import type { PoolState, Row } from './usePoolState'

export function usePoolPrintExport(st: PoolState) {
  const { t, contentLang, hwx, marked, tableRef, topicPath, shownRows, ALL_COLUMNS, shownColumns } = st

  const tableRows = () => ((tableRef.value?.filteredSortedRows as Row[] | undefined) ?? shownRows.value)
  function listColumns(all: boolean): ListColumn<Row>[] {
    const cols = all ? ALL_COLUMNS.value : shownColumns.value.filter((c) => c.name !== 'mark' && c.name !== 'actions')
    return cols.map((c) => ({
      label: c.label,
      wert: (r: Row) => {
        const v = (r as unknown as Record<string, unknown>)[c.field as string]
        if (c.name === 'qtype') return typeName(t, r.qtype)
        return 'format' in c && c.format ? (c.format as (v: unknown) => unknown)(v) : (v ?? '')
      },
    }))
  }
  const printList = () => listeDrucken({ titel: t('pool.questions'), untertitel: topicPath.value || undefined, spalten: listColumns(false), zeilen: tableRows() })
  const exportCsv = () => listeExportieren({ dateiname: t('pool.questions'), spalten: listColumns(true), zeilen: tableRows() })
  async function printContent(withSolutions: boolean) {
    let list = tableRows()
    if (marked.value.length) list = list.filter((r) => marked.value.includes(r.id))
    if (!list.length) return
    try {
      const data = await questionsPrintData({ questionIds: list.map((r) => r.id), lang: contentLang.value })
      let prev = ''
      const parts: string[] = []
      data.forEach((q, i) => {
        if (q.scenario_title && q.scenario_title !== prev) parts.push(`<h2>${escHtml(q.scenario_title)}</h2><div class="hw-preamble">${renderMarkdown(q.scenario_body_md ?? '')}</div>`)
        prev = q.scenario_title ?? ''
        parts.push(renderPrintQuestion({ ...q, lang: contentLang.value }, { withSolutions, number: i + 1 }))
      })
      const sub = [topicPath.value, todayText(), t('pool.entries', { n: data.length })].filter(Boolean).join(' · ')
      await printHtml(buildPrintDoc(escHtml(withSolutions ? t('pool.questionsSolutions') : t('pool.questions')), escHtml(sub), parts.join('')))
    } catch (e) {
      fehler(e)
    }
  }
  async function exportTable() {
    const ids = marked.value.length ? marked.value : tableRows().map((r) => r.id)
    const de = uiLang() === 'de'
    const path = await saveDialog({ defaultPath: de ? 'HallWerk-Fragen.xlsx' : 'HallWerk-questions.xlsx', filters: [{ name: 'Excel', extensions: ['xlsx'] }] })
    if (!path) return
    try {
      const r = await questionsExportTable({ questionIds: ids, path, lang: de ? 'de' : 'en' })
      const skipped = r.skipped ?? []
      Notify.create({
        type: skipped.length ? 'warning' : 'positive',
        message: t('pool.exportTableDone', { n: r.written }, r.written),
        caption: skipped.length ? t('pool.exportTableSkipped', { n: skipped.length, list: skipped.slice(0, 5).join(', ') }, skipped.length) : savedName(path),
        timeout: skipped.length ? 9000 : 5000,
      })
    } catch (e) {
      fehler(e)
    }
  }
  function exportQuestions(ids: number[], name: string) {
    void hwx.exportHwx('transfer_export_questions', { questionIds: ids }, name)
  }

  return { tableRows, listColumns, printList, exportCsv, printContent, exportTable, exportQuestions }
}
export type PoolPrintExport = ReturnType<typeof usePoolPrintExport>
