// Baton packages waiting in the exchange folder, polled for the whole life of the window so
// that the start page finds the list fresh.
import { ref } from 'vue'
import { hasShell } from '@hallwerk/ui-common/shell'
import { austauschOrdner, austauschPakete } from '@hallwerk/client/staffelstab'

import type { StaffelstabPaket } from '@hallwerk/bridge'

export type Paket = StaffelstabPaket

export const POLL_MS = 30_000

const pakete = ref<Paket[]>([])
const ordner = ref<string | null>(null)
const hidden = ref(new Set<string>())
let timer: ReturnType<typeof setInterval> | null = null

async function laden(): Promise<void> {
  if (!hasShell()) return
  try {
    ordner.value = await austauschOrdner()
    pakete.value = ordner.value ? ((await austauschPakete()) ?? []) : []
  } catch {
    pakete.value = []
  }
}

export function useAustauschPakete() {
  return {
    pakete,
    ordner,
    laden,
    start(): void {
      void laden()
      if (!timer) timer = setInterval(() => void laden(), POLL_MS)
    },
    stop(): void {
      if (timer) clearInterval(timer)
      timer = null
    },
    ausblenden(pfad: string): void {
      hidden.value = new Set([...hidden.value, pfad])
    },
    offene: (): Paket[] => pakete.value.filter((p) => !p.veraltet && !hidden.value.has(p.pfad)),
  }
}
