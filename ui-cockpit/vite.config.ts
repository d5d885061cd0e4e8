import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import { quasar, transformAssetUrls } from '@quasar/vite-plugin'
import { frontEndConfig } from '../ui-common/src/viteBase'

// The cockpit is served from the root of the process's own origin (the native windows'
// app:// scheme and the loopback bridge). Pages are fetched on first use.
export default defineConfig(
  frontEndConfig({
    base: '/',
    define: {
      __VUE_I18N_FULL_INSTALL__: false,
      __VUE_I18N_LEGACY_API__: false,
      __INTLIFY_PROD_DEVTOOLS__: false,
    },
    plugins: [vue({ template: { transformAssetUrls } }), quasar()],
    build: { chunkSizeWarningLimit: 2048 },
    test: { server: { deps: { inline: ['quasar'] } } },
  }),
)
