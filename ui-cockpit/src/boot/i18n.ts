import type { BootContext } from './run'
import { i18n, startI18n } from '../i18n'

export default async function start({ app }: BootContext): Promise<void> {
  app.use(i18n)
  await startI18n()
}
