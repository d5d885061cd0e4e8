import { execFileSync } from 'node:child_process'
import { createRequire } from 'node:module'
import { resolve } from 'node:path'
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

// The icon font cut to the icons the sources name (scripts/subset-icons; the whole font is
// 4.8 MB and no icon is drawn before it has arrived). The build reads the cut font's style
// sheet in place of the kit's; tests and the dev server keep the whole font.
const ICON_CSS = '@quasar/extras/material-symbols-rounded/material-symbols-rounded.css'

function subsetIcons(): Plugin {
  let css = ''
  return {
    name: 'hw-subset-icons',
    apply: 'build',
    enforce: 'pre',
    configResolved(config) {
      const require = createRequire(import.meta.url)
      const kitCss = require.resolve(ICON_CSS)
      const out = resolve(config.root, config.build.outDir, '../ui-cockpit-icons')
      const sources = [resolve(config.root, 'src'), resolve(config.root, '../ui-common/src'), require.resolve('quasar/icon-set/material-symbols-rounded.js')]
      execFileSync(process.env.HW_PYTHON ?? '/usr/bin/python3',
                   [resolve(config.root, '../scripts/subset-icons'), kitCss, out, ...sources], { stdio: ['ignore', 'ignore', 'inherit'] })
      css = resolve(out, 'material-symbols-rounded.css')
    },
    resolveId(id) {
      return id === ICON_CSS ? css : null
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
    plugins: [vue({ template: { transformAssetUrls } }), quasar(), preloadBoot(), subsetIcons()],
    build: { chunkSizeWarningLimit: 2048 },
    // The word cloud's test draws through Vue's client renderer, which needs the client build of the component.
    test: { server: { deps: { inline: ['quasar'] } }, testTransformMode: { web: ['**/results/wordcloud.test.ts'] } },
  }),
)
