// Pictures of options, items, categories and the pictures to label or click: chosen in the
// open-file dialog or dropped/pasted, always stored by the process's media store.
import { openDialog } from '@hallwerk/ui-common/shell'
import { storePicture } from '../components/useBildEinfuegen'
import { fehler } from '../util'
import { mediaStoreFile } from '@hallwerk/client/window'

export const IMAGE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg']

// The reference of the chosen picture, or null when cancelled or failed.
export async function pickImage(filterName: string): Promise<string | null> {
  const chosen = await openDialog({ filters: [{ name: filterName, extensions: IMAGE_EXTENSIONS }] })
  const path = Array.isArray(chosen) ? chosen[0] : chosen
  if (!path) return null
  try {
    return 'media/' + (await mediaStoreFile({ path }))
  } catch (e) {
    fehler(e)
    return null
  }
}

// The first picture of a drop or paste, stored; null when there is none or it failed.
export async function droppedImage(list: DataTransferItemList | FileList | null | undefined): Promise<string | null> {
  const files: File[] = []
  for (const x of Array.from((list ?? []) as ArrayLike<DataTransferItem | File>)) {
    const f = x instanceof File ? x : (x as DataTransferItem).kind === 'file' ? (x as DataTransferItem).getAsFile() : null
    if (f && f.type.startsWith('image/')) files.push(f)
  }
  if (!files.length) return null
  try {
    return await storePicture(files[0])
  } catch (e) {
    fehler(e)
    return null
  }
}

export const acceptFiles = (e: DragEvent) => {
  if (e.dataTransfer?.types.includes('Files')) {
    e.preventDefault()
    e.dataTransfer.dropEffect = 'copy'
  }
}
