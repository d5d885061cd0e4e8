// File checks at picking, and the upload of one file to the participant server.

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

// Local mode: the file goes to the participant server in clear.
export async function uploadLocal(code: string, file: Blob & { name: string }, fetcher = fetch): Promise<UploadRef | UploadFailure> {
  try {
    const r = await fetcher('/upload/' + encodeURIComponent(code), {
      method: 'POST',
      headers: { 'Content-Type': file.type || 'application/octet-stream', 'X-File-Name': encodeURIComponent(file.name) },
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

// An answer's file as it is uploaded: HEIC turned into JPEG where the browser can
// decode it, large photos scaled down (kept only when smaller), then the size limit.
export async function prepareAnswerFile(file: Named, rules: UploadRules): Promise<Named | UploadFailure> {
  const types = allowedTypes(rules)
  const jpgAllowed = types.includes('jpg')
  let f = file
  let type = fileType(f.name)
  if (type === 'heic' && jpgAllowed) {
    const jpeg = await reencode(f, HEIC_EDGE, 0.9)
    if (jpeg) {
      f = named(jpeg, jpgName(f.name))
      type = 'jpg'
    }
  }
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
