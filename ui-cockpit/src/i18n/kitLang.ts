// The kit's language pack. A named import, which the kit's build plugin rewrites to
// the one module it names.
import { Lang, type QuasarLanguage } from 'quasar'

export function setKitLang(pack: QuasarLanguage): void {
  Lang.set(pack)
}
