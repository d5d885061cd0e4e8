import { describe, expect, test, vi } from 'vitest'
import { effectScope, nextTick, ref } from 'vue'

const handlers = new Map<string, () => void>()
let current: { session_id: number } | null = null
let answer: Promise<void> = Promise.resolve()
vi.mock('@hallwerk/ui-common/shell', () => ({ hasShell: () => true, listen: () => () => undefined }))
vi.mock('../../live/spiegelAbos', () => ({
  listenLive: async (event: string, h: () => void) => {
    handlers.set(event, h)
    return () => handlers.delete(event)
  },
}))
vi.mock('@hallwerk/client/sessions', () => ({ sessionCurrent: vi.fn(async () => (await answer, current)) }))
vi.mock('@hallwerk/client/window', () => ({ overlayAktivieren: vi.fn(), overlaySetzen: vi.fn(), overlayStand: vi.fn() }))

const settle = async () => {
  for (let i = 0; i < 5; i++) await nextTick()
}

describe('the overlay armed while a session runs', () => {
  test('a running flag the process does not hold yet, or no longer, arms nothing; the start tries again', async () => {
    const { armWhileRunning } = await import('./useOverlay')
    const running = ref(true)
    const settings = { ecke: ref('unten-rechts'), bildschirm: ref('beamer'), grossAnteil: ref(60), grossLage: ref('unten-mitte') }
    const aktivieren = vi.fn(async () => ({ modus: 'aus' as const, kuerzel: true, anzeige: false }))
    const armed = vi.fn()
    const scope = effectScope()
    // The feed's first state of a new session, before the process keeps it as running.
    current = null
    scope.run(() => armWhileRunning(running, { ...settings, aktivieren }, armed))
    await settle()
    expect(aktivieren).not.toHaveBeenCalled()

    // The start's signal once the session runs.
    current = { session_id: 7 }
    handlers.get('cockpit://show-live')?.()
    await settle()
    expect(aktivieren).toHaveBeenCalledTimes(1)
    expect(armed).toHaveBeenCalledWith({ modus: 'aus', kuerzel: true, anzeige: false })

    // Ended, with the flag still up: a changed setting arms nothing.
    current = null
    settings.ecke.value = 'oben-links'
    await settle()
    expect(aktivieren).toHaveBeenCalledTimes(1)

    // A change while the process is still asked about the one before: armed once, as it stands.
    current = { session_id: 8 }
    let answered = () => {}
    answer = new Promise((r) => (answered = r))
    settings.ecke.value = 'oben-rechts'
    await settle()
    settings.grossAnteil.value = 80
    await settle()
    answered()
    await settle()
    expect(aktivieren).toHaveBeenCalledTimes(2)

    running.value = false
    settings.grossLage.value = 'oben-mitte'
    await settle()
    expect(aktivieren).toHaveBeenCalledTimes(2)

    scope.stop()
    expect(handlers.has('cockpit://show-live')).toBe(false)
  })
})
