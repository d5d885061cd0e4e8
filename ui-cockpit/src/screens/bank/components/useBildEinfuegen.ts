// Pictures pasted or dropped into a Markdown text area: each goes to the process's media
// store and comes back as a reference on a line of its own. Nothing outside the store is
// ever put into a text.
import { nextTick, ref } from 'vue'
import { imageAt, imageLine, insertLines, withSize } from '../model/bild'
import { mediaStore } from '@hallwerk/client/window'

export function readBase64(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const r = new FileReader()
    r.onload = () => {
      const s = String(r.result ?? '')
      resolve(s.slice(s.indexOf(',') + 1))
    }
    r.onerror = () => reject(r.error)
    r.readAsDataURL(file)
  })
}

// Stores one picture and answers its reference (media/<name>).
export async function storePicture(file: Blob): Promise<string> {
  const name = await mediaStore({ dataBase64: await readBase64(file), mime: file.type })
  return 'media/' + name
}

export function useBildEinfuegen(o: {
  getText: () => string
  setText: (s: string) => void
  alt: (src: string) => Promise<string | null>
  onError: (e: unknown) => void
}) {
  const imageAtCursor = ref(false)
  let last: HTMLTextAreaElement | null = null

  function area(target: EventTarget | null): HTMLTextAreaElement | null {
    const el = target as HTMLElement | null
    if (el instanceof HTMLTextAreaElement) return el
    return el?.querySelector?.('textarea') ?? null
  }

  function trackCursor(e: Event): void {
    const a = area(e.target)
    if (!a) return
    last = a
    imageAtCursor.value = imageAt(a.value, a.selectionStart ?? 0) !== null
  }

  async function insert(files: File[], target: HTMLTextAreaElement | null): Promise<void> {
    const text = o.getText()
    const start = target ? (target.selectionStart ?? text.length) : text.length
    const end = target ? (target.selectionEnd ?? start) : text.length
    const lines: string[] = []
    for (const f of files) {
      try {
        const src = await storePicture(f)
        const alt = await o.alt(src)
        if (alt === null) continue
        lines.push(imageLine(alt, src.slice('media/'.length)))
      } catch (e) {
        o.onError(e)
        break
      }
    }
    if (!lines.length) return
    const r = insertLines(o.getText(), start, end, lines)
    o.setText(r.text)
    await nextTick()
    if (target) {
      target.focus()
      target.setSelectionRange(r.caret, r.caret)
      imageAtCursor.value = imageAt(r.text, r.caret) !== null
    }
  }

  const images = (list: Iterable<File> | null | undefined) => Array.from(list ?? []).filter((f) => f.type.startsWith('image/'))

  return {
    imageAtCursor,
    trackCursor,
    onPaste(e: ClipboardEvent): void {
      const item = Array.from(e.clipboardData?.items ?? []).find((i) => i.type.startsWith('image/'))
      const file = item?.getAsFile()
      if (!file) return
      e.preventDefault()
      void insert([file], area(e.target))
    },
    onDragOver(e: DragEvent): void {
      if (!e.dataTransfer?.types.includes('Files')) return
      e.preventDefault()
      e.dataTransfer.dropEffect = 'copy'
    },
    onDrop(e: DragEvent): void {
      const files = images(e.dataTransfer?.files)
      if (!files.length) return
      e.preventDefault()
      e.stopPropagation()
      void insert(files, area(e.target) ?? area(e.currentTarget))
    },
    setImageSize(word: string, target?: HTMLTextAreaElement | null): boolean {
      const a = target ?? last
      const text = o.getText()
      const r = withSize(text, a?.selectionStart ?? text.length, word)
      if (!r) return false
      o.setText(r.text)
      void nextTick(() => {
        a?.focus()
        a?.setSelectionRange(r.caret, r.caret)
      })
      return true
    },
    lastArea: () => last,
  }
}
