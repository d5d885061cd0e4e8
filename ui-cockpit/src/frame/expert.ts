// Expert mode of this window, one reactive value shared by the frame's controls.
import { ref } from 'vue'
import { readExpert, writeExpert } from './stored'

export const experte = ref(readExpert())

export function setExperte(on: boolean): void {
  experte.value = on
  writeExpert(on)
}

// Another window changed it: take the stored value without writing it back.
export function reloadExperte(): void {
  experte.value = readExpert()
}
