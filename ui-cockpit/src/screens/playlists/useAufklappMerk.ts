// Remembers the collapsed nodes per main playlist (preference playlists.collapsed).
import { watch, type Ref } from 'vue'
import { usePref } from '../../prefs/usePrefs'

type Stored = Record<string, number[]> | null

export function useAufklappMerk(collapsed: Ref<Set<number>>, currentRoot: () => number | null) {
  const stored = usePref<'playlists.collapsed', Stored>('playlists.collapsed')
  let restored: number | null = null

  watch(
    collapsed,
    (set) => {
      const root = currentRoot()
      if (root === null || root !== restored) return
      stored.value = { ...(stored.value ?? {}), [String(root)]: [...set] }
    },
    { deep: true },
  )

  // After a tree was loaded: the stored ids of this playlist that still exist.
  function wiederherstellen(nodes: readonly { id: number }[]): void {
    const root = currentRoot()
    if (root === null || root === restored) return
    restored = root
    const ids = new Set(nodes.map((n) => n.id))
    collapsed.value = new Set((stored.value?.[String(root)] ?? []).filter((id) => ids.has(id)))
  }
  return { wiederherstellen }
}
