// Files dropped beside every drop zone must not navigate the window away. Drop zones
// handle their events first (bubbling reaches the window last).
const hasFiles = (e: DragEvent) => Array.from(e.dataTransfer?.types ?? []).includes('Files')

export function guardDragOver(e: DragEvent): void {
  if (!hasFiles(e) || e.defaultPrevented) return
  e.preventDefault()
  if (e.dataTransfer) e.dataTransfer.dropEffect = 'none'
}

export function guardDrop(e: DragEvent): void {
  if (hasFiles(e)) e.preventDefault()
}

export default function dropGuard(): void {
  window.addEventListener('dragover', guardDragOver)
  window.addEventListener('dragenter', guardDragOver)
  window.addEventListener('drop', guardDrop)
}
