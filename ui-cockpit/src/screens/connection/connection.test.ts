import { effectScope, nextTick } from 'vue'
import { beforeEach, describe, expect, test, vi } from 'vitest'
import { addressLine, adapterMissing, entryIcon, forget, HISTORY_MAX, remember, rememberedNames, signalIcon, wlanEntries } from './wlan'

const stored = new Map<string, string>()
const calls: { name: string; args: any }[] = []

vi.mock('@hallwerk/ui-common/shell', () => ({
  hasShell: () => true,
  invoke: vi.fn(async (name: string, args: any) => {
    calls.push({ name, args })
    return null
  }),
}))

beforeEach(() => {
  stored.clear()
  calls.length = 0
  Object.assign(globalThis, {
    localStorage: {
      getItem: (k: string) => stored.get(k) ?? null,
      setItem: (k: string, v: string) => void stored.set(k, String(v)),
      removeItem: (k: string) => void stored.delete(k),
    },
  })
})

// A fresh window: the module's shared values start again, storage stays.
async function window_() {
  vi.resetModules()
  return await import('./useConnectionMode')
}

describe('the remembered networks', () => {
  const full = () => Object.fromEntries(Array.from({ length: HISTORY_MAX }, (_, i) => ['net' + i, 'pw' + i]))

  test('at most 30; re-using the oldest moves it to the end', () => {
    const h = remember(full(), 'net0', 'pw0', null)
    expect(Object.keys(h)).toHaveLength(HISTORY_MAX)
    expect(Object.keys(h).at(-1)).toBe('net0')
    const more = remember(h, 'new', 'x', null)
    expect(Object.keys(more)).toHaveLength(HISTORY_MAX)
    expect('net1' in more).toBe(false)
    expect(rememberedNames(more)[0]).toBe('new')
  })

  test('the last name again: unchanged with the same password, updated with a new one', () => {
    const h = remember({ a: '1', b: '2' }, 'b', '2', null)
    expect(h).toEqual({ a: '1', b: '2' })
    expect(remember(h, ' b ', '3', null)).toEqual({ a: '1', b: '3' })
  })

  test('the own hotspot and blank names are never remembered; forgetting removes', () => {
    expect(remember({}, 'MeinHotspot', 'geheim', 'MeinHotspot')).toEqual({})
    expect(remember({}, '  ', 'x', null)).toEqual({})
    expect(forget({ a: '1', b: '2' }, 'a')).toEqual({ b: '2' })
  })
})

describe('the Wi-Fi field', () => {
  test.each([
    [66, 'wifi_2_bar'],
    [67, 'wifi'],
    [34, 'wifi_2_bar'],
    [33, 'wifi_1_bar'],
    [null, 'wifi'],
  ])('signal %s shows %s', (signal, icon) => {
    expect(signalIcon(signal)).toBe(icon)
  })

  test('entries: own hotspot, connected, remembered, visible — each name once, first wins', () => {
    const e = wlanEntries({
      own: { ssid: 'Eigen', pass: 'x', on: true },
      wifi: { status: 'ok', ssid: 'Hörsaal' },
      gemerkt: ['Alt', 'Hörsaal'],
      netze: [{ ssid: 'Alt', signal: 20 }, { ssid: 'Nachbar', signal: 80 }, { ssid: '', signal: 50 }],
    })
    expect(e.map((x) => [x.name, x.kind, entryIcon(x)])).toEqual([
      ['Eigen', 'eigener', 'wifi_tethering'],
      ['Hörsaal', 'verbunden', 'wifi'],
      ['Alt', 'gemerkt', 'wifi_1_bar'],
      ['Nachbar', 'sichtbar', 'wifi'],
    ])
    expect(e[2]).toMatchObject({ visible: true, remembered: true })
  })

  test.each([
    ['own hotspot address while not on that network', 'Hörsaal', { status: 'ok', ssid: 'Anders' }, '10.0.0.1', null, { key: 'hotspotIp', ip: '10.0.0.1' }],
    ['blank field', '', { status: 'ok', ssid: 'X' }, null, null, null],
    ['own hotspot switched off', 'Eigen', { status: 'none' }, null, { ssid: 'Eigen', pass: '', on: false }, { key: 'ownOff' }],
    ['connected there', 'Hörsaal', { status: 'ok', ssid: 'Hörsaal', ip: '192.168.1.5' }, null, null, { key: 'connected', ip: '192.168.1.5' }],
    ['connected elsewhere', 'Hörsaal', { status: 'ok', ssid: 'Mensa' }, null, null, { key: 'other', ssid: 'Mensa' }],
    ['no Wi-Fi', 'Hörsaal', { status: 'none' }, null, null, { key: 'none' }],
    ['no permission', 'Hörsaal', { status: 'denied' }, null, null, { key: 'unknown' }],
  ] as const)('address line: %s', (_, name, wifi, ip, own, line) => {
    expect(addressLine(name, wifi, ip, own)).toEqual(line)
  })

  test('a chosen adapter missing from a non-empty list warns', () => {
    const list = [{ name: 'eth0', ip: '10.0.0.2', kind: 'cable', auto: true }]
    expect([adapterMissing('wlan0', list), adapterMissing('eth0', list), adapterMissing('', list), adapterMissing('wlan0', [])]).toEqual([true, false, false, false])
  })
})

describe('the access route', () => {
  test('nothing stored: the local default; a preset relay address takes over only a route never stored', async () => {
    let m = await window_()
    expect(m.useConnectionMode().mode.value).toBe('wifi')
    m.applyRelayDefault('https://relay.example.org/')
    expect(m.useConnectionMode().mode.value).toBe('relay')
    expect(stored.get('conn.mode')).toBe('relay')
    expect(m.useConnectionMode().relayUrlFor()).toBe('https://relay.example.org')

    stored.set('conn.mode', 'hotspot')
    m = await window_()
    m.applyRelayDefault('https://relay.example.org')
    expect(m.useConnectionMode().mode.value).toBe('hotspot')
    expect(m.useConnectionMode().relayUrlFor()).toBeNull()
  })

  test('the session route is recorded; the room QR code only with the relay', async () => {
    stored.set('conn.mode', 'relay')
    stored.set('conn.relaySaal', '1')
    const m = await window_()
    const c = m.useConnectionMode()
    c.relayUrl.value = ' https://relay.example.org/// '
    expect(c.wegFuerSession()).toEqual({ relayUrl: 'https://relay.example.org', saal: true })
    c.mode.value = 'hotspot'
    c.wlan.hotspot.ssid = 'Saal 3'
    c.wlan.hotspot.pass = 'pw'
    expect(c.wegFuerSession()).toEqual({ relayUrl: null, saal: false })
    expect(JSON.parse(stored.get('conn.session')!)).toMatchObject({ mode: 'hotspot', ssid: 'Saal 3' })
  })

  test('a network typed after the first asking page has gone is still stored', async () => {
    const m = await window_()
    const page = effectScope()
    page.run(() => m.useConnectionMode())
    page.stop()
    const c = m.useConnectionMode()
    c.wlan.hotspot.ssid = 'Hörsaal-Hotspot'
    c.mode.value = 'hotspot'
    await nextTick()
    expect(stored.get('conn.mode')).toBe('hotspot')
    expect(JSON.parse(stored.get('conn.wlan.hotspot')!)).toMatchObject({ ssid: 'Hörsaal-Hotspot' })
  })

  test('the adapter is told to the process at load and on change', async () => {
    stored.set('conn.adapter', 'eth0')
    const m = await window_()
    const c = m.useConnectionMode()
    c.adapter.value = ''
    await Promise.resolve()
    await new Promise((r) => setTimeout(r, 0))
    expect(calls.filter((x) => x.name === 'net_adapter_select').map((x) => x.args.name)).toEqual(['eth0', null])
  })
})
