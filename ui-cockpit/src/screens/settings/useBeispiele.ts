// The bundled sample sets: what each holds now, removing and importing them again.
import { ref } from 'vue'
import type { SampleCounts } from '@hallwerk/bridge'
import { samplesRemove, samplesRestore, samplesStatus } from '@hallwerk/client/samples'
import { saetzeLaden } from '../../shared/useSampleVisibility'

export const SAETZE = ['standard', 'einstieg', 'fragetypen'] as const
export type Satz = (typeof SAETZE)[number]

// All of a set's records together; sessions count as its own only when they are the samples'.
export const summe = (c: SampleCounts | null | undefined): number =>
  c ? c.courses + c.participants + c.sessions + c.topics + c.questions + c.scenarios + c.playlists : 0

export function useBeispiele() {
  const stand = ref<Partial<Record<Satz, SampleCounts>>>({})

  async function laden(): Promise<void> {
    const next: Partial<Record<Satz, SampleCounts>> = {}
    await Promise.all(
      SAETZE.map(async (set) => {
        try {
          const c = await samplesStatus({ set })
          if (c) next[set] = c
        } catch {
          /* left out */
        }
      }),
    )
    stand.value = next
  }

  async function entfernen(set: Satz): Promise<SampleCounts> {
    try {
      return await samplesRemove({ set })
    } finally {
      await saetzeLaden()
      await laden()
    }
  }

  async function einspielen(set: Satz, lang: string): Promise<SampleCounts> {
    try {
      return await samplesRestore({ set, lang })
    } finally {
      await saetzeLaden()
      await laden()
    }
  }

  return { stand, laden, entfernen, einspielen }
}
