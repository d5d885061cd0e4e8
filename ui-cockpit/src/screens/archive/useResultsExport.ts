// The results export: a file chosen in the save dialog, then the process writes it.
import { saveDialog } from '@hallwerk/ui-common/shell'
import type { ExportRawResult, Scope } from '@hallwerk/bridge'
import { exportRaw } from '@hallwerk/client/export'

export type RawFormat = 'xlsx' | 'csv'
export type Rundung = 'keine' | 'stunde' | 'tag'

export interface ExportRequest {
  scope: Scope
  anonymize: boolean
  anonymizeUser: boolean
  mindestgroesse: boolean
  rundung: Rundung
}

// The format follows the file's own extension when it names one of the two; a name without
// it gets the chosen format's, so the process does not fall back to CSV for "Ergebnisse".
export function exportPath(path: string, format: RawFormat): { path: string; format: RawFormat } {
  const m = /\.(xlsx|csv)$/i.exec(path)
  if (m) return { path, format: m[1].toLowerCase() as RawFormat }
  return { path: `${path}.${format}`, format }
}

export async function chooseExportFile(name: string, format: RawFormat, title: string, filterName: Record<RawFormat, string>): Promise<string | null> {
  const order: RawFormat[] = format === 'xlsx' ? ['xlsx', 'csv'] : ['csv', 'xlsx']
  return saveDialog({ title, defaultPath: name, filters: order.map((f) => ({ name: filterName[f], extensions: [f] })) })
}

export const writeExport = (req: ExportRequest, path: string): Promise<ExportRawResult> => exportRaw({ ...req, path })
