import { execFileSync } from 'node:child_process'
import { createRequire } from 'node:module'
import { resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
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
        for (const c of chunks) if (c.moduleIds.some((id) => BOOT_MODULE.test(id))) add(c)
        return files.sort().map((f) => ({
          tag: 'link',
          attrs: { rel: 'modulepreload', crossorigin: true, href: '/' + f },
          injectTo: 'head' as const,
        }))
      },
    },
  }
}

// The cockpit's first route in some twenty files instead of some eighty: the entry, the boot
// steps and what they import, and the frame with the start page and what they import, the
// part of it the beamer and the overlay share in a file of its own, so that those windows do
// not load the frame. Each file fetched is a request of the page's main thread and a turn in
// the browser's six connections, in front of the first answers of the process.
const FIRST_ROUTE = ['src/layouts/CockpitLayout.vue', 'src/pages/StartPage.vue']
const OTHER_WINDOWS = ['src/pages/BeamerPage.vue', 'src/pages/OverlayPage.vue']

function firstRouteChunks(root: string): Plugin {
  let group: Map<string, string> | undefined
  const make = ({ getModuleIds, getModuleInfo }: Rollup.ManualChunkMeta) => {
    const reach = (from: string[]) => {
      const seen = new Set<string>()
      const todo = [...from]
      for (let id = todo.pop(); id !== undefined; id = todo.pop()) {
        if (seen.has(id)) continue
        seen.add(id)
        todo.push(...(getModuleInfo(id)?.importedIds ?? []))
      }
      return seen
    }
    const ids = [...getModuleIds()]
    const entry = reach([resolve(root, 'src/main.ts')])
    const others = reach(OTHER_WINDOWS.map((f) => resolve(root, f)))
    // The entry's own modules are named too: a named file takes along every module it
    // imports that no other named file holds.
    const m = new Map<string, string>([...entry].map((id) => [id, 'index']))
    // Each boot step stays a file of its own, so that one that cannot be loaded is skipped
    // alone; what they import is one file.
    const steps = new Set(getModuleInfo(resolve(root, 'src/boot/index.ts'))?.dynamicallyImportedIds ?? [])
    for (const id of reach(ids.filter((id) => BOOT_MODULE.test(id)))) if (!m.has(id) && !steps.has(id)) m.set(id, 'boot')
    for (const id of reach(FIRST_ROUTE.map((f) => resolve(root, f))))
      if (!m.has(id) && !steps.has(id)) m.set(id, others.has(id) ? 'windows' : 'frame')
    return m
  }
  const manualChunks: Rollup.GetManualChunk = (id, meta) => (group ??= make(meta)).get(id)
  return {
    name: 'hw-first-route-chunks',
    apply: 'build',
    buildStart: () => void (group = undefined),
    // A build into one file (the result views' showcase) has no chunks to name.
    outputOptions: (out) => (out.inlineDynamicImports ? null : { ...out, manualChunks }),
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
    plugins: [
      vue({ template: { transformAssetUrls } }),
      quasar(),
      preloadBoot(),
      subsetIcons(),
      firstRouteChunks(fileURLToPath(new URL('.', import.meta.url))),
    ],
    build: { chunkSizeWarningLimit: 2048 },
    // The word cloud's test draws through Vue's client renderer, which needs the client build of the component.
    test: { server: { deps: { inline: ['quasar'] } }, testTransformMode: { web: ['**/results/wordcloud.test.ts'] } },
  }),
)
