import { defineConfig, type Plugin, type Rollup } from 'vite'
import vue from '@vitejs/plugin-vue'
import { quasar, transformAssetUrls } from '@quasar/vite-plugin'
import { frontEndConfig } from '../ui-common/src/viteBase'

// Modules every window runs before it mounts: the boot steps, and the kit's language
// setter with its German pack (the i18n step). Named in the page as module preloads they
// are fetched beside the entry module; found only by the entry's code they would queue
// behind the first route's files.
const BOOT_MODULE = /\/src\/boot\/(?!run\.ts$|index\.ts$)[^/]+\.ts$|\/src\/i18n\/kitLang\.ts$|\/quasar\/lang\/de-DE\.js$/

function preloadBoot(): Plugin {
  return {
    name: 'hw-preload-boot',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        if (!ctx.bundle || !ctx.chunk) return
        const chunks = Object.values(ctx.bundle).filter((c): c is Rollup.OutputChunk => c.type === 'chunk')
        const byName = new Map(chunks.map((c) => [c.fileName, c]))
        const have = new Set([ctx.chunk.fileName, ...ctx.chunk.imports])
        const files: string[] = []
        const add = (c: Rollup.OutputChunk | undefined) => {
          if (!c || have.has(c.fileName)) return
          have.add(c.fileName)
          files.push(c.fileName)
          for (const i of c.imports) add(byName.get(i))
        }
        for (const c of chunks) if (c.facadeModuleId && BOOT_MODULE.test(c.facadeModuleId)) add(c)
        return files.sort().map((f) => ({
          tag: 'link',
          attrs: { rel: 'modulepreload', crossorigin: true, href: '/' + f },
          injectTo: 'head' as const,
        }))
      },
    },
  }
}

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
    plugins: [vue({ template: { transformAssetUrls } }), quasar(), preloadBoot()],
    build: { chunkSizeWarningLimit: 2048 },
    test: { server: { deps: { inline: ['quasar'] } } },
  }),
)
