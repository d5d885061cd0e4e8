import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import { frontEndConfig } from '../ui-common/src/viteBase'

// The app is served under /a/ by the participant server; the typesetter is a chunk of its
// own, loaded when a text first holds a formula.
export default defineConfig(
  frontEndConfig({
    base: '/a/',
    plugins: [vue()],
    output: {
      manualChunks(id) {
        if (id.includes('node_modules/katex')) return 'katex'
      },
    },
  }),
)
