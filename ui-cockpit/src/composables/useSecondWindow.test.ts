import { beforeEach, describe, expect, test, vi } from 'vitest'

const shell = vi.hoisted(() => ({
  present: false,
  label: 'cockpit',
  invoke: vi.fn(async (..._a: unknown[]) => null),
  emitTo: vi.fn(),
  listen: vi.fn(() => () => undefined),
}))
vi.mock('@hallwerk/ui-common/shell', () => ({
  hasShell: () => shell.present,
  label: () => shell.label,
  invoke: (...a: unknown[]) => shell.invoke(...a),
  emitTo: (...a: unknown[]) => shell.emitTo(...a),
  listen: shell.listen,
}))

const load = () => import('./useSecondWindow')
beforeEach(() => {
  vi.resetModules()
  shell.invoke.mockClear()
  shell.emitTo.mockClear()
})

describe('the second window', () => {
  test('outside the shell: the main cockpit, and watching for dialogs does nothing', async () => {
    shell.present = false
    shell.label = 'cockpit2'
    const m = await load()
    expect(m.currentLabel).toBe('cockpit')
    expect(m.isSecondWindow).toBe(false)
    m.watchBusy()()
    expect(shell.invoke).not.toHaveBeenCalled()
  })

  test('inside the shell the label decides', async () => {
    shell.present = true
    shell.label = 'cockpit2'
    const m = await load()
    expect(m.currentLabel).toBe('cockpit2')
    expect(m.isSecondWindow).toBe(true)
  })

  test('opening asks the process; opening in it also sends it to the route', async () => {
    shell.present = true
    shell.label = 'cockpit'
    const m = await load()
    await m.openSecondWindow('/cockpit/pool')
    expect(shell.invoke).toHaveBeenLastCalledWith('second_window_open', { route: '/cockpit/pool' })
    expect(shell.emitTo).not.toHaveBeenCalled()
    await m.openInSecondWindow('/cockpit/playlists')
    expect(shell.invoke).toHaveBeenLastCalledWith('second_window_open', { route: '/cockpit/playlists' })
    expect(shell.emitTo).toHaveBeenCalledWith('cockpit2', 'cockpit://seite', '/cockpit/playlists')
  })

  test('a refusal reaches the caller', async () => {
    shell.present = true
    const m = await load()
    const refusal = { code: 'invalid', message: 'Während einer Session gibt es kein zweites Fenster' }
    shell.invoke.mockRejectedValueOnce(refusal)
    await expect(m.openInSecondWindow('/cockpit')).rejects.toEqual(refusal)
    expect(shell.emitTo).not.toHaveBeenCalled()
  })
})
