// The pieces of grading one answer by hand and of showing an uploaded file that
// the dialog and the file view share.

// Empty, or a whole number from 0 to 100.
export function gradeValid(text: string | number | null | undefined): boolean {
  const s = text === null || text === undefined ? '' : String(text).trim()
  if (s === '') return true
  return /^\d{1,3}$/.test(s) && Number(s) <= 100
}

// The grade to save: none when the answer is not gradable or the field is empty.
export function gradeToSave(text: string | number | null | undefined, gradable: boolean): number | null {
  const s = text === null || text === undefined ? '' : String(text).trim()
  return gradable && s !== '' ? Number(s) : null
}

export type AutoGrade = 'none' | 'right' | 'wrong' | 'unknown'

const PICTURES = new Set(['jpg', 'png', 'webp', 'gif', 'heic'])

export function fileExtension(ref: string): string {
  const i = ref.lastIndexOf('.')
  return i < 0 ? '' : ref.slice(i + 1).toLowerCase()
}

export function isPicture(ref: string): boolean {
  return PICTURES.has(fileExtension(ref))
}

// Material Symbols names by kind of file.
export function fileIcon(ref: string): string {
  const ext = fileExtension(ref)
  if (ext === 'pdf') return 'description'
  if (ext === 'xlsx' || ext === 'ods' || ext === 'csv') return 'table'
  if (ext === 'zip') return 'folder_zip'
  if (PICTURES.has(ext)) return 'image'
  return 'draft'
}

export function fileSizeText(size: number, locale: string): string {
  if (size >= 1_048_576) {
    return new Intl.NumberFormat(locale, { maximumFractionDigits: 1 }).format(size / 1_048_576) + ' MB'
  }
  return Math.max(1, Math.round(size / 1024)) + ' kB'
}
