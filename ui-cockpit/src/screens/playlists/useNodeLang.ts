// The content languages of a playlist node's name and work assignment while a dialog edits
// them: one bundle per maintained language.
import { reactive, ref, watch } from 'vue'
import { contentLangCodes, useContentLang } from '../../shared/useContentLang'
import { collectPlain, LangBundles, parseVariants, plainFromVariant, plainKeepForeign, type Bundle } from '../bank/model/bundles'

type Rec = Record<string, unknown>
const isRec = (v: unknown): v is Rec => v !== null && typeof v === 'object' && !Array.isArray(v)

// One field's variants, the form every node command takes (the process keeps the other
// fields of the stored variants).
export function fieldVariants(i18n: Rec, key: string): string {
  const out: Rec = {}
  for (const [lang, v] of Object.entries(i18n)) {
    const text = isRec(v) ? v[key] : undefined
    if (typeof text === 'string' && text.trim()) out[lang] = { [key]: text }
  }
  return JSON.stringify(out)
}

export function useNodeLang(keys: readonly string[]) {
  const { contentLang } = useContentLang()
  const form = reactive<Bundle>(Object.fromEntries(keys.map((k) => [k, ''])))
  const bundles = new LangBundles({
    read: () => Object.fromEntries(keys.map((k) => [k, form[k] ?? ''])),
    write: (b) => keys.forEach((k) => (form[k] = b[k] ?? '')),
  })
  const editLang = ref('de')
  const filled = ref<Record<string, boolean>>({})
  function start(i18nJson: unknown, base: Bundle, existing: boolean): void {
    bundles.init({
      langs: contentLangCodes(),
      contentLang: contentLang.value || 'de',
      variants: parseVariants(i18nJson ?? '{}'),
      base,
      existing,
      fromVariant: plainFromVariant(keys),
      keepForeign: plainKeepForeign(keys),
    })
    editLang.value = bundles.editLang
    filled.value = bundles.filled()
  }
  function switchLang(code: string): void {
    bundles.switchLang(code)
    editLang.value = code
  }
  const copyFrom = (code: string) => bundles.copyFrom(code)
  watch(form, () => (filled.value = bundles.filled()))

  // The record's own columns (the first language that has each text) and, per field, its
  // variants in the form the node commands take.
  function collect(clean: (k: string, v: string) => string = (_, v) => v): { base: Bundle; variants: Record<string, string> } {
    const { spalten, i18n } = collectPlain(bundles, keys)
    for (const v of Object.values(i18n))
      if (isRec(v))
        for (const k of keys) {
          const text = v[k]
          if (typeof text === 'string') v[k] = clean(k, text)
        }
    const base = Object.fromEntries(keys.map((k) => [k, clean(k, spalten[k] ?? '')]))
    return { base, variants: Object.fromEntries(keys.map((k) => [k, fieldVariants(i18n, k)])) }
  }
  return { form, editLang, filled, start, switchLang, copyFrom, collect }
}
