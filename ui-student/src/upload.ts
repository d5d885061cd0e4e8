// File checks at picking, the upload of one file to the participant server, and
// opening a file the session offers.

export const MB = 1_048_576
export const DEFAULT_TYPES = ['jpg', 'png', 'webp', 'gif', 'heic', 'pdf']
export type UploadFailure = 'big' | 'type' | 'failed'

export function fileType(name: string): string {
  const dot = name.lastIndexOf('.')
  const ext = dot < 0 ? '' : name.slice(dot + 1).toLowerCase()
  return ext === 'jpeg' ? 'jpg' : ext === 'heif' ? 'heic' : ext
}

export interface UploadRules {
  upload_types?: string[]
  upload_max_mb?: number
  upload_max_files?: number
}

export function allowedTypes(r: UploadRules): string[] {
  return r.upload_types && r.upload_types.length ? r.upload_types.map((x) => fileType('.' + x)) : DEFAULT_TYPES
}

// The size the picker and its hint name.
export function shownLimitMb(r: UploadRules): number {
  return [5, 10, 20, 50].includes(r.upload_max_mb ?? 0) ? (r.upload_max_mb as number) : 20
}

export function maxFiles(r: UploadRules): number {
  return Math.min(5, Math.max(1, Math.floor(r.upload_max_files ?? 1)))
}

// What the picker offers: .jpg and .jpeg for jpg, .heic and .heif for heic.
export function acceptList(types: string[]): string {
  return types.flatMap((x) => (x === 'jpg' ? ['.jpg', '.jpeg'] : x === 'heic' ? ['.heic', '.heif'] : ['.' + x])).join(',')
}

export type PickRefusal = { kind: 'count'; n: number } | { kind: 'type' } | { kind: 'big'; n: number }

// The check of one picked file for an open answer; null when it may be attached.
export function checkPicked(file: { name: string; size: number }, rules: UploadRules, already: number): PickRefusal | null {
  const n = maxFiles(rules)
  if (already >= n) return { kind: 'count', n }
  const types = allowedTypes(rules)
  const type = fileType(file.name)
  const jpgAllowed = types.includes('jpg')
  if (!types.includes(type) && !(type === 'heic' && jpgAllowed)) return { kind: 'type' }
  const limit = shownLimitMb(rules)
  const shrinkable = jpgAllowed && ['jpg', 'webp', 'heic'].includes(type)
  if (file.size > limit * MB && !shrinkable) return { kind: 'big', n: limit }
  return null
}

// A selection for an open answer: what may be attached, and the text of the last
// refusal. Once the count is reached the rest of the selection is dropped.
export function pickFiles<F extends { name: string; size: number }>(
  picked: F[],
  rules: UploadRules,
  already: number,
): { attach: F[]; refusal: PickRefusal | null } {
  const attach: F[] = []
  let refusal: PickRefusal | null = null
  for (const f of picked) {
    const r = checkPicked(f, rules, already + attach.length)
    if (r?.kind === 'count') return { attach, refusal: r }
    if (r) refusal = r
    else attach.push(f)
  }
  return { attach, refusal }
}

// Wall attachments: the default types, at most 10 MB, no shrinking of photos.
export const QA_MAX_MB = 10
export function checkQaPicked(file: { name: string; size: number }): PickRefusal | null {
  const type = fileType(file.name)
  if (!DEFAULT_TYPES.includes(type)) return { kind: 'type' }
  if (file.size > QA_MAX_MB * MB) return { kind: 'big', n: QA_MAX_MB }
  return null
}

// "x.x MB" from one MiB on, else whole kB (at least 1).
export function sizeText(bytes: number): string {
  if (bytes >= MB) return (bytes / MB).toFixed(1) + ' MB'
  return Math.max(1, Math.round(bytes / 1024)) + ' kB'
}

export interface UploadRef {
  ref: string
  name: string
  mime: string
  size: number
}

// Local mode: the file goes to the participant server in clear, under the id of
// the device that joined (the server takes uploads only from joined devices).
export async function uploadLocal(code: string, file: Blob & { name: string }, clientId: string, fetcher = fetch): Promise<UploadRef | UploadFailure> {
  try {
    const r = await fetcher('/upload/' + encodeURIComponent(code), {
      method: 'POST',
      headers: {
        'Content-Type': file.type || 'application/octet-stream',
        'X-File-Name': encodeURIComponent(file.name),
        'X-Client-Id': clientId,
      },
      body: file,
    })
    if (r.status === 413) return 'big'
    if (r.status === 400) return 'type'
    if (!r.ok) return 'failed'
    return (await r.json()) as UploadRef
  } catch {
    return 'failed'
  }
}

// ---- photos before upload ---------------------------------------------------

export const HEIC_EDGE = 3200
export const PHOTO_EDGE = 2560
export const PHOTO_BYTES = 2_097_152

// The longer edge a photo is scaled to, or null when it stays as it is.
export function shrinkEdge(type: string, width: number, height: number, size: number, jpgAllowed: boolean): number | null {
  if (!jpgAllowed || !['jpg', 'webp', 'heic'].includes(type)) return null
  return Math.max(width, height) > PHOTO_EDGE || size > PHOTO_BYTES ? PHOTO_EDGE : null
}

export function jpgName(name: string): string {
  return name.replace(/\.(heic|heif|jpe?g|webp)$/i, '') + '.jpg'
}

type Named = Blob & { name: string }

async function reencode(file: Blob, edge: number, quality: number): Promise<Blob | null> {
  try {
    const bmp = await createImageBitmap(file)
    const scale = Math.min(1, edge / Math.max(bmp.width, bmp.height))
    const canvas = document.createElement('canvas')
    canvas.width = Math.round(bmp.width * scale)
    canvas.height = Math.round(bmp.height * scale)
    canvas.getContext('2d')?.drawImage(bmp, 0, 0, canvas.width, canvas.height)
    bmp.close()
    return await new Promise((res) => canvas.toBlob((b) => res(b), 'image/jpeg', quality))
  } catch {
    return null
  }
}

function named(blob: Blob, name: string): Named {
  return new File([blob], name, { type: blob.type })
}

// HEIC turned into JPEG where the browser can decode it; the picked file otherwise.
async function heicAsJpeg(file: Named): Promise<Named> {
  if (fileType(file.name) !== 'heic') return file
  const jpeg = await reencode(file, HEIC_EDGE, 0.9)
  return jpeg ? named(jpeg, jpgName(file.name)) : file
}

// An answer's file as it is uploaded: HEIC turned into JPEG, large photos scaled
// down (kept only when smaller), then the size limit.
export async function prepareAnswerFile(file: Named, rules: UploadRules): Promise<Named | UploadFailure> {
  const types = allowedTypes(rules)
  const jpgAllowed = types.includes('jpg')
  let f = jpgAllowed ? await heicAsJpeg(file) : file
  const type = fileType(f.name)
  if (type === 'heic' && !types.includes('heic')) return 'type'
  try {
    const bmp = await createImageBitmap(f)
    const edge = shrinkEdge(type, bmp.width, bmp.height, f.size, jpgAllowed)
    bmp.close()
    if (edge !== null) {
      const small = await reencode(f, edge, 0.85)
      if (small && small.size < f.size) f = named(small, jpgName(f.name))
    }
  } catch {
    /* not decodable here: the picked file goes as it is */
  }
  if (f.size > (rules.upload_max_mb ?? 20) * MB) return 'big'
  return f
}

// A wall attachment as it is uploaded: HEIC must become JPEG, then the 10 MB limit.
export async function prepareQaFile(file: Named): Promise<Named | UploadFailure> {
  const f = await heicAsJpeg(file)
  if (fileType(f.name) === 'heic') return 'type'
  if (f.size > QA_MAX_MB * MB) return 'big'
  return f
}

// ---- opening what the session offers ------------------------------------------

// Images the wall shows in place; other files are downloaded.
export function showsInPlace(path: string): boolean {
  return ['jpg', 'png', 'webp', 'gif'].includes(fileType(path))
}

export function saveAs(address: string, name: string): void {
  const a = document.createElement('a')
  a.href = address
  a.download = name
  document.body.appendChild(a)
  a.click()
  a.remove()
}
