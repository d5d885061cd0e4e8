import { beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'

// One window's local storage, and the process's protected store behind the page interface.
const stored = new Map<string, string>()
const writes: string[] = []
const secrets = new Map<string, string>()
const calls: { name: string; args: any }[] = []
let protectedStoreWorks = true

vi.mock('@hallwerk/ui-common/shell', () => ({
  invoke: vi.fn(async (name: string, args: any) => {
    calls.push({ name, args })
    if (!protectedStoreWorks) throw { code: 'io', message: 'kein Schlüsselbund' }
    if (name === 'protected_values_load') return Object.fromEntries(secrets)
    if (name === 'protected_value_set') return void secrets.set(args.name, args.value)
    if (name === 'protected_value_delete') return void secrets.delete(args.name)
    return null
  }),
}))

// A fresh window: the module's shared values start again, storage stays.
async function window_() {
  vi.resetModules()
  return await import('./usePrefs')
}

beforeEach(() => {
  stored.clear()
  writes.length = 0
  secrets.clear()
  calls.length = 0
  protectedStoreWorks = true
  Object.assign(globalThis, {
    localStorage: {
      getItem: (k: string) => stored.get(k) ?? null,
      setItem: (k: string, v: string) => {
        writes.push(k)
        stored.set(k, String(v))
      },
      removeItem: (k: string) => void stored.delete(k),
    },
  })
})

describe('reading stored texts', () => {
  it.each([
    ['hallwerk.theme', 'blue', 'light'],
    ['hallwerk.theme', '', 'light'],
    ['hallwerk.theme', 'dark', 'dark'],
    ['hallwerk.locale', 'fr', null],
    ['ui.experte', 'yes', false],
    ['ui.experte', '1', true],
    ['archive.analysisDefault', '0', false],
    ['update.intervalHours', '0', 0],
    ['update.intervalHours', 'abc', 24],
    ['update.intervalHours', '', 24],
    ['overlay.grossAnteil', '75', 75],
    ['pool.selectedTopic', '12', 12],
    ['conn.adapter', 'eth0', 'eth0'],
    ['content.langs', '[', [{ value: 'de', label: 'Deutsch' }, { value: 'en', label: 'English' }]],
    ['content.langs', 'null', [{ value: 'de', label: 'Deutsch' }, { value: 'en', label: 'English' }]],
    ['pool.colWidths', '{"title":200}', { title: 200 }],
    ['conn.verified', 'kaputt', {}],
  ])('%s stored as %j reads as %j', async (key, text, expected) => {
    stored.set(key, text)
    const p = await window_()
    expect(p.readPref(key as any)).toEqual(expected)
    expect(p.usePref(key as any).value).toEqual(expected)
  })

  it('gives a fresh copy of an object default each time', async () => {
    stored.set('content.langs', '[')
    const p = await window_()
    const a = p.readPref('content.langs') as any[]
    a.push({ value: 'fr', label: 'Français' })
    expect(p.readPref('content.langs')).toHaveLength(2)
    expect(p.REGISTRY['content.langs'].default).toHaveLength(2)
  })

  it('keeps the local network as the route until a relay address is known', async () => {
    let p = await window_()
    expect(p.usePref('conn.mode').value).toBe('wifi')
    p.relayAddressKnown('https://relay.example.org')
    expect(p.usePref('conn.mode').value).toBe('relay')
    expect(stored.has('conn.mode')).toBe(false)
    stored.set('conn.mode', 'hotspot')
    p = await window_()
    p.relayAddressKnown('https://relay.example.org')
    expect(p.usePref('conn.mode').value).toBe('hotspot')
  })

  it.each([
    ['usePref', 'pool.topicWidht'],
    ['readPref', 'nope'],
    ['hasPref', 'nope'],
    ['reloadPref', 'nope'],
  ])('%s refuses the unregistered key %s', async (fn, key) => {
    const p: any = await window_()
    expect(() => p[fn](key)).toThrow('usePrefs: unbekannter Schlüssel „' + key + '"')
  })

  it('names an entry type outside the four when the key is read', async () => {
    const p = await window_()
    ;(p.REGISTRY as any)['pool.scope'].type = 'date'
    expect(() => p.readPref('pool.scope')).toThrow('usePrefs: unbekannter Typ „date"')
  })
})

describe('shared values', () => {
  it('hands out one value per key, stored at once', async () => {
    const p = await window_()
    const a = p.usePref('live.treeWidth')
    const b = p.usePref('live.treeWidth')
    expect(a).toBe(b)
    a.value = 410
    expect(b.value).toBe(410)
    expect(stored.get('live.treeWidth')).toBe('410') // synchronously, no tick awaited
    p.usePref('update.intervalHours').value = 0
    expect((await window_()).readPref('update.intervalHours')).toBe(0)
  })

  it('stores a change inside a json value', async () => {
    const p = await window_()
    const widths = p.usePref<'pool.colWidths', Record<string, number> | null>('pool.colWidths')
    widths.value = { title: 200 }
    widths.value!.title = 260
    expect(JSON.parse(stored.get('pool.colWidths')!)).toEqual({ title: 260 })
  })

  it('removes the key on null, and the default comes back', async () => {
    stored.set('pool.selectedTopic', '7')
    stored.set('live.treeWidth', '500')
    const p = await window_()
    p.usePref('pool.selectedTopic').value = null
    p.usePref('live.treeWidth').value = null as any
    expect(p.hasPref('pool.selectedTopic')).toBe(false)
    expect(p.readPref('live.treeWidth')).toBe(320)
  })

  it('keeps the new value for the window when storage refuses writes', async () => {
    const p = await window_()
    ;(globalThis as any).localStorage.setItem = () => {
      throw new Error('QuotaExceededError')
    }
    const theme = p.usePref('hallwerk.theme')
    theme.value = 'dark'
    expect(theme.value).toBe('dark')
    expect(p.readPref('hallwerk.theme')).toBe('light')
  })

  it('takes another window\'s write on reload without writing it back', async () => {
    const p = await window_()
    const expert = p.usePref('ui.experte')
    const watched: boolean[] = []
    const { watch } = await import('vue')
    watch(expert, (v) => watched.push(v as boolean))
    stored.set('ui.experte', '1') // the other window
    writes.length = 0
    p.reloadPref('ui.experte')
    await nextTick()
    expect(expert.value).toBe(true)
    expect(watched).toEqual([true])
    expect(writes).toEqual([])
    p.reloadPref('hallwerk.theme') // no shared value here: nothing happens
    expect(writes).toEqual([])
  })
})

describe('resetPrefs', () => {
  it('keeps what the settings page keeps and removes the rest', async () => {
    for (const [k, v] of [
      ['conn.mode', 'router'],
      ['hallwerk.locale', 'en'],
      ['ui.experte', '1'],
      ['archive.rawFormat', 'csv'],
      ['archive.anonymizeDefault', '1'],
      ['pool.topicWidth', '480'],
      ['archive.tab', 'times'],
      ['live.merk.12', '[1]'], // not registered: not the registry's to remove
    ])
      stored.set(k, v)
    const p = await window_()
    const width = p.usePref('pool.topicWidth')
    const mode = p.usePref('conn.mode')
    writes.length = 0
    p.resetPrefs(p.keepOnSettingsReset)
    expect([...stored.keys()].sort()).toEqual(
      ['archive.anonymizeDefault', 'archive.rawFormat', 'conn.mode', 'hallwerk.locale', 'live.merk.12', 'ui.experte'].sort(),
    )
    expect(width.value).toBe(300)
    expect(mode.value).toBe('router')
    expect(writes).toEqual([])
  })

  it('keeps nothing by default', async () => {
    stored.set('conn.mode', 'router')
    stored.set('hallwerk.locale', 'en')
    const p = await window_()
    p.resetPrefs()
    expect(stored.size).toBe(0)
  })
})

describe('protected passwords', () => {
  const flush = () => new Promise((r) => setTimeout(r, 0))

  it('stores references, never the plain password, and reads the plain value back', async () => {
    const p = await window_()
    await (await import('./protected')).loadProtected()
    const wifi = p.usePref<'conn.wlan.wifi', { ssid: string; pass: string } | null>('conn.wlan.wifi')
    wifi.value = { ssid: 'Hörsaal', pass: 'geheim' }
    const history = p.usePref<'conn.wlan.history', Record<string, string>>('conn.wlan.history')
    history.value['Hörsaal'] = 'geheim'
    history.value['Labor'] = 'auch-geheim'
    await flush()
    const all = [...stored.values()].join('\n')
    expect(all).not.toContain('geheim')
    expect(secrets.get('conn.wlan.wifi')).toBe('geheim')
    expect(secrets.get('conn.wlan.history/Labor')).toBe('auch-geheim')

    const q = await window_()
    await (await import('./protected')).loadProtected()
    expect(q.readPref('conn.wlan.wifi')).toEqual({ ssid: 'Hörsaal', pass: 'geheim' })
    expect(q.usePref('conn.wlan.history').value).toEqual({ Hörsaal: 'geheim', Labor: 'auch-geheim' })

    const h = q.usePref<'conn.wlan.history', Record<string, string>>('conn.wlan.history')
    delete h.value['Labor']
    q.usePref('conn.wlan.wifi').value = { ssid: 'Offen', pass: '' }
    await flush()
    expect([...secrets.keys()]).toEqual(['conn.wlan.history/Hörsaal'])
    expect(JSON.parse(stored.get('conn.wlan.wifi')!)).toEqual({ ssid: 'Offen', pass: '' })
  })

  it('rewrites plain passwords found at start, and keeps them when the store fails', async () => {
    stored.set('conn.wlan.hotspot', '{"ssid":"HW","pass":"alt123"}')
    stored.set('conn.wlan.history', '{"HW":"alt123","Gast":""}')
    const p = await window_()
    expect(p.readPref('conn.wlan.hotspot')).toEqual({ ssid: 'HW', pass: 'alt123' }) // still readable before
    await (await import('./protected')).loadProtected()
    expect([...stored.values()].join()).not.toContain('alt123')
    expect(p.readPref('conn.wlan.hotspot')).toEqual({ ssid: 'HW', pass: 'alt123' })
    expect(p.readPref('conn.wlan.history')).toEqual({ HW: 'alt123', Gast: '' })

    stored.set('conn.wlan.router', '{"ssid":"R","pass":"bleibt"}')
    protectedStoreWorks = false
    await window_()
    await (await import('./protected')).loadProtected()
    expect(stored.get('conn.wlan.router')).toBe('{"ssid":"R","pass":"bleibt"}')
  })

  it('loads a password another window protected when the key is reloaded', async () => {
    const p = await window_()
    await (await import('./protected')).loadProtected()
    const session = p.usePref<'conn.session', any>('conn.session')
    secrets.set('conn.session', 'neu')
    stored.set('conn.session', '{"mode":"wifi","ssid":"S","pass":{"geschuetzt":"conn.session"}}')
    p.reloadPref('conn.session')
    expect(session.value.pass).toBe('')
    await flush()
    expect(session.value).toEqual({ mode: 'wifi', ssid: 'S', pass: 'neu' })
    expect(calls.filter((c) => c.name === 'protected_value_set')).toEqual([])
  })

  it('asks the process once for a reference it has not seen, and the shared value follows', async () => {
    const p = await window_()
    await (await import('./protected')).loadProtected()
    secrets.set('conn.wlan.router', 'spaet')
    stored.set('conn.wlan.router', '{"ssid":"R","pass":{"geschuetzt":"conn.wlan.router"}}')
    stored.set('conn.wlan.hotspot', '{"ssid":"H","pass":{"geschuetzt":"weg"}}')
    const router = p.usePref<'conn.wlan.router', any>('conn.wlan.router')
    expect(router.value.pass).toBe('')
    await flush()
    expect(router.value.pass).toBe('spaet')
    const loads = () => calls.filter((c) => c.name === 'protected_values_load').length
    p.readPref('conn.wlan.hotspot')
    await flush()
    const after = loads()
    p.readPref('conn.wlan.hotspot')
    await flush()
    expect(loads()).toBe(after)
    expect(p.readPref('conn.wlan.hotspot')).toEqual({ ssid: 'H', pass: '' })
  })
})
