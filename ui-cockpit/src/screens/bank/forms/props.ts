// What every type's form block gets from the editor.
import type { EditorModel, IdCounter } from '../model/options'
import type { PruefErgebnis } from '../model/pruefung'

export interface FormProps {
  m: EditorModel
  ids: IdCounter
  check: PruefErgebnis
  bodyArea: () => HTMLTextAreaElement | null
}
